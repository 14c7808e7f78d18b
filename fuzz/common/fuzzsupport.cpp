#include "fuzzsupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qk::fuzz {

namespace {
struct ScratchRoot {
    std::string path;
    ScratchRoot() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qk-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
        fs::create_directories(path + "/tmp");
        ::setenv("QK_ROOT", path.c_str(), 1);
        ::setenv("TMPDIR", (path + "/tmp").c_str(), 1);
    }
    ~ScratchRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
} // namespace

const std::string &scratchRoot() {
    static ScratchRoot root;
    return root.path;
}

std::string writeFile(const std::string &rel, const std::string &content) {
    fs::path p = fs::path(scratchRoot()) / rel;
    fs::create_directories(p.parent_path());
    // A new file rather than the old one truncated: closing a truncated file makes ext4 write
    // it out at once, which costs more than the reader's run.
    ::unlink(p.c_str());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p.string();
}

std::string writeInput(const uint8_t *data, size_t size, const std::string &name) {
    return writeFile(name, std::string(reinterpret_cast<const char *>(data), size));
}

} // namespace qk::fuzz

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    qk::fuzz::scratchRoot();
    if (qkFuzzInit)
        qkFuzzInit(argc, argv);
    return 0;
}
