// Command lines and folder lists that the installer actions read: the first
// byte picks the reader.
//   0: a service's image path, split into program and options, the report
//      object type fixed and the named-users option added (twice: the second
//      time changes nothing);
//   1: the Path variable's folders, a folder (after the first ';' of the
//      input) added and removed again;
//   2: script map entries, one a line, matched against an extension.
#include "fuzzsupport.h"

#include "domino.h"
#include "serverupgrade.h"
#include "webserveriis.h"

#include "qkwin/environment.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t kind = data[0] % 3;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    if (kind == 0) {
        std::string program, options;
        SplitImagePath(text.c_str(), program, options);
        FixReportObjectType("QuorvelJobServer", options);
        std::string line = "\"" + program + "\" " + options;
        AddCmdLineOption(line, "-createnamedusers");
        std::string again = line;
        AddCmdLineOption(again, "-createnamedusers");
        if (again != line)
            std::abort();
    } else if (kind == 1) {
        size_t split = text.find(';');
        std::string folder = split == std::string::npos ? text : text.substr(0, split);
        SetEnvironmentVariableA("Path", text.c_str());
        SetPathEntry("Path", folder.c_str(), true);
        SetPathEntry("Path", folder.c_str(), false);
        SetEnvironmentVariableA("Path", nullptr);
    } else {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            setup::IsScriptMapEntryFor(entry, ".qvr");
            at = end == std::string::npos ? text.size() : end + 1;
        }
    }
    return 0;
}
