// Definition files of logical file names: the first byte picks the file (its value modulo 3:
// 0 the file-device table lib/fd<package>.6.1, 1 lib/isamdef6.1, 2 lib/auditdef6.1), the rest
// is its text ("[{users}]names:[company:]directories" lines with ${VAR} references). Logical
// names of the file's kinds are then resolved through it: fixed ones and one per name on its
// first 8 lines, with every candidate taken.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "al_explode.h"
#include "erp_runtime.h"

namespace erp = qk::fuzz::erp;

namespace {

void resolve(const std::string &name) {
    explode_state st = {};
    char path[256];
    for (int guard = 0; guard < 16; ++guard) {
        errno = ENOENT; // each candidate "fails to open"
        if (!_explode("sopen", name.c_str(), path, 0, &st))
            break;
    }
    _explode("sopen", name.c_str(), path, 1, &st);
}

// The name part of a definition line's names: the first name, without a "{users}" prefix.
std::string firstName(std::string key) {
    if (!key.empty() && key[0] == '{') {
        size_t close = key.find('}');
        key = close == std::string::npos ? "" : key.substr(close + 1);
    }
    return key.substr(0, key.find(','));
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) { erp::init("fzfddef"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    int kind = data[0] % 3;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    static const char *const kFiles[] = {"lib/fd.6.1", "lib/isamdef6.1", "lib/auditdef6.1"};
    for (const char *file : kFiles)
        erp::removeKse(file);
    erp::writeKse(kFiles[kind], text);

    std::vector<std::string> names;
    if (kind == 0) {
        names = {
            "F_OBJ:otccom0101",  "F_OBJ:rtccom0102", "F_FORM:tccom1100m000", "F_FORM:tccom1100m000       xx2",
            "F_MENU:mtccom0000", "F_BRDD:tccom",     "F_SRC:stccom0101",     "{package=pkg}F_OBJ:otc"};
        for (const std::string &key : erp::lineKeys(text, ":", 8)) {
            std::string n = firstName(key);
            names.push_back("F_OBJ:" + n);
            names.push_back("F_FORM:" + n);
            names.push_back("F_BRDD:" + n);
        }
    } else {
        const char *prefix = kind == 1 ? "F_TABL:" : "F_AUD:";
        names = {std::string(prefix) + "tccom010", std::string("{cnum=100}") + prefix + "ttccom010",
                 std::string(prefix) + "x", "host!" + std::string(prefix) + "tccom010"};
        for (const std::string &key : erp::lineKeys(text, ":", 8))
            names.push_back(std::string("{cnum=12}") + prefix + firstName(key));
    }
    for (const std::string &name : names)
        resolve(name);
    erp::reset();
    return 0;
}
