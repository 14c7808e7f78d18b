// Files that the installer actions read: the first byte picks the reader.
//   0: a profile (INI) file: section names, sections and values, as the
//      deferred-action data file and the registry back-up are read; each
//      line written as a value into another file reads back as it was;
//   1: value lines of the registry back-up, decoded, encoded and decoded
//      again to the same type and bytes;
//   2: a configuration file read line by line, each line matched against a
//      pattern and read as a services-file entry.
#include "fuzzsupport.h"

#include "backupvalue.h"
#include "servicecontrol.h"
#include "textfile.h"

#include "qkwin/profile.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t kind = data[0] % 3;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (kind == 0) {
        std::string file = qk::fuzz::writeInput(data + 1, size - 1, "data.ini");
        std::string copy = qk::fuzz::writeFile("copy.ini", "");
        std::vector<char> names(4096), lines(4096);
        GetPrivateProfileSectionNamesA(names.data(), static_cast<DWORD>(names.size()), file.c_str());
        for (const char *s = names.data(); *s; s += std::strlen(s) + 1) {
            GetPrivateProfileSectionA(s, lines.data(), static_cast<DWORD>(lines.size()), file.c_str());
            for (const char *l = lines.data(); *l; l += std::strlen(l) + 1) {
                std::string key(l, std::strcspn(l, "="));
                char value[260];
                GetPrivateProfileStringA(s, key.c_str(), "", value, sizeof value, file.c_str());
                GetPrivateProfileIntA(s, key.c_str(), 0, file.c_str());
                // What is written reads back as it was, or is refused.
                if (WritePrivateProfileStringA(s, key.c_str(), l, copy.c_str())) {
                    char back[4096];
                    GetPrivateProfileStringA(s, key.c_str(), "", back, sizeof back, copy.c_str());
                    if (std::strcmp(back, l) != 0)
                        __builtin_trap();
                }
            }
        }
    } else if (kind == 1) {
        size_t at = 0;
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            size_t eq = line.find('=');
            std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
            DWORD type = 0, again = 0;
            std::vector<BYTE> bytes, back;
            setup::decodeBackupValue(name, value, type, bytes);
            std::string encoded =
                setup::encodeBackupValue(type, bytes.data(), static_cast<DWORD>(bytes.size()));
            setup::decodeBackupValue("v", encoded, again, back);
            if (again != type || back != bytes)
                __builtin_trap();
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    } else {
        size_t cut = text.find('\0');
        std::string pattern = cut == std::string::npos ? "[]" : text.substr(0, cut);
        std::string file =
            qk::fuzz::writeFile("services", cut == std::string::npos ? text : text.substr(cut + 1));
        std::vector<std::string> lines;
        setup::readTextLines(file, lines);
        for (const std::string &line : lines) {
            if (line.size() > 511)
                __builtin_trap();
            char buffer[512];
            std::memcpy(buffer, line.c_str(), line.size() + 1);
            LineMatchesTokens(buffer, pattern.c_str(), true, false);
            std::string name, protocol;
            setup::serviceFileEntry(line, name, protocol);
        }
        char found[512];
        int number = 0;
        FindLineInFile(file.c_str(), pattern.c_str(), found, &number);
    }
    return 0;
}
