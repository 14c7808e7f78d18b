// Body extractor on a fixed layout. The layout (layout.xml beside this file:
// two sort levels with group headers and footers, a third level whose footer
// the layout extractor adds, a group header that starts a new page and has
// only its group-by field, a detail of two lines with a memo field,
// suppressed duplicates, print values, summaries and a sort key) is extracted
// once through the loaded qklayoutreader, and its database and tables are
// made once below the scratch root. Each input is a body document, read from
// one in-memory file, extracted into that database, whose files are then put
// back as they were made: cut back to their sizes, as an extraction only
// appends to them (every other file removed), so that an input costs its
// extraction. The XML parser library keeps its readers' large buffers
// between inputs (xmlparsermemory.h). Both extractors are bound by name from
// the build's library folder through the bindings their callers use; the
// body extractor finds the layout extractor and the row store beside itself.
#include "fuzzsupport.h"
#include "xmlparsermemory.h"

#include "bodyreaderbinding.h"
#include "layoutreaderbinding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

LayoutReaderBinding &la() { return LayoutReaderBinding::instance(); }
BodyReaderBinding &bd() { return BodyReaderBinding::instance(); }

LAHANDLE layout = 0;
std::string folder; // the database folder, ending in '/'
// The sizes of the database's files as made, by name.
std::map<std::string, off_t, std::less<>> made;
// The database folder, opened once and read again after each input.
DIR *listing = nullptr;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_body: %s\n", what);
    std::abort();
}

using qk::fuzz::check;

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    qk::fuzz::reuseXmlParserMemory();
    la().setPath(QK_BIN_DIR "/");
    bd().setPath(QK_BIN_DIR "/");
    la().load();
    bd().load();
    if (!la().bound() || !bd().bound())
        fail("cannot load and bind qklayoutreader.so and qkbodyreader.so from " QK_BIN_DIR);
    if (la().LAInitConverter(&layout) != LA_SUCCESS ||
        la().LAExtractLayout(layout, QK_FUZZ_DIR "/layout.xml") != LA_SUCCESS)
        fail("cannot extract the fixed layout " QK_FUZZ_DIR "/layout.xml");
    folder = qk::fuzz::scratchRoot() + "/db/";
    fs::create_directories(folder);
    BDHANDLE h = 0;
    char db[512];
    std::snprintf(db, sizeof db, "%s", folder.c_str());
    if (bd().BDInitConverter(&h, 'e') != BD_SUCCESS ||
        bd().BDCreateDatabase(h, db, sizeof db) != BD_SUCCESS ||
        bd().BDCreateTable(h, layout, folder.c_str(), "R", 0) != BD_SUCCESS)
        fail("cannot make the database of the fixed layout");
    bd().BDCleanUpConverter(h);
    for (const auto &entry : fs::directory_iterator(folder))
        made[entry.path().filename().string()] = static_cast<off_t>(entry.file_size());
    listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        fail("cannot open the database folder");
}

namespace {

// Puts the database's files back as they were made: every other file is
// removed, and those the extraction appended to are cut back (the others are
// left alone, as a cut to the same size still writes the file's times).
void restoreDatabase() {
    ::rewinddir(listing);
    size_t seen = 0;
    while (const dirent *entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        auto it = made.find(name);
        if (it == made.end()) {
            std::error_code ec;
            fs::remove_all(folder + entry->d_name, ec);
            continue;
        }
        ++seen;
        struct stat st {};
        check(::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0);
        if (st.st_size != it->second)
            check(::truncate((folder + entry->d_name).c_str(), it->second) == 0);
    }
    check(seen == made.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = qk::fuzz::writeInputInMemory(data, size, "body.xml");
    BDHANDLE h = 0;
    check(bd().BDInitConverter(&h, 'e') == BD_SUCCESS && h != 0);
    BDStatus status = bd().BDExtractData(h, layout, path.c_str(), folder.c_str(), "R");
    char text[1024];
    check(bd().BDGetErrorString(h, status, text, sizeof text) == BD_ERROR_STRING_DONE &&
          std::memchr(text, 0, sizeof text) != nullptr);
    check(bd().BDCleanUpConverter(h) == BD_SUCCESS);

    restoreDatabase();
    return 0;
}
