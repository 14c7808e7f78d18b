/*
 * Makes one scratch folder per process on the first scratchRoot call and removes it at exit
 * through a static's destructor. It writes inputs either as files in that folder or into a single
 * in-memory file reused for every input. LLVMFuzzerInitialize creates the root before the target's
 * optional qkFuzzInit, so a target's set-up already sees QK_ROOT and TMPDIR.
 */
#include "fuzzsupport.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qk::fuzz {

namespace {
struct ScratchRoot {
    std::string path;
    ScratchRoot() {
        const char *tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX in place, so
        // pattern becomes the path.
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
    // A function-local static: made on the first call and destroyed at exit, which removes the
    // whole tree.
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

std::string writeInputInMemory(const uint8_t *data, size_t size, const std::string &name) {
    // These statics are set on the first call only, so the file keeps the first call's name and
    // later names are ignored.
    static const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The path must open for reading; if it does not, every input goes through writeInput instead.
    static const bool usable = fd >= 0 && ::access(path.c_str(), R_OK) == 0;
    if (!usable)
        return writeInput(data, size, name);
    // Written over from the start, then cut to the input's size.
    for (size_t done = 0; done < size;) {
        // Writes from offset 0, retrying after EINTR; the ftruncate after the loop then drops a
        // longer earlier input's tail (100 bytes, then 40: bytes 40 to 99 go).
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        std::abort();
    return path;
}

} // namespace qk::fuzz

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    qk::fuzz::scratchRoot();
    // A weak symbol, null when the target defines no qkFuzzInit.
    if (qkFuzzInit)
        qkFuzzInit(argc, argv);
    return 0;
}
