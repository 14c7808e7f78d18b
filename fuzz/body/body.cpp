// Body extractor on a fixed layout. The layout (layout.xml beside this file:
// two sort levels with group headers and footers, a third level whose footer
// the layout extractor adds, a group header that starts a new page and has
// only its group-by field, a detail of two lines with a memo field,
// suppressed duplicates, print values, summaries and a sort key) is extracted
// once through the loaded qklayoutreader. Each input is a body document,
// extracted into a fresh text-table database below the scratch root that is
// removed afterwards. Both extractors are loaded by name from the build's
// library folder, as their callers load them; the body extractor finds the
// layout extractor and the row store beside itself.
#include "fuzzsupport.h"

#include "bdapi.h"
#include "laapi.h"

#include "qkwin/library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Libs {
    PFN_LAInitConverter laInit = nullptr;
    PFN_LAExtractLayout laExtract = nullptr;
    PFN_BDInitConverter init = nullptr;
    PFN_BDCleanUpConverter cleanUp = nullptr;
    PFN_BDCreateDatabase createDb = nullptr;
    PFN_BDCreateTable createTable = nullptr;
    PFN_BDExtractData extract = nullptr;
    PFN_BDGetErrorString errorString = nullptr;
};

Libs libs;
LAHANDLE layout = 0;
std::string folder; // the database folder, ending in '/'

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_body: %s\n", what);
    std::abort();
}

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

template <class T> void bind(HMODULE lib, const char *name, T &out) {
    out = reinterpret_cast<T>(GetProcAddress(lib, name));
    if (out == nullptr)
        fail(name);
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    HMODULE la = LoadLibraryA(QK_BIN_DIR "/qklayoutreader.so");
    HMODULE bd = LoadLibraryA(QK_BIN_DIR "/qkbodyreader.so");
    if (la == nullptr || bd == nullptr)
        fail("cannot load qklayoutreader.so and qkbodyreader.so from " QK_BIN_DIR);
    bind(la, "LAInitConverter", libs.laInit);
    bind(la, "LAExtractLayout", libs.laExtract);
    bind(bd, "BDInitConverter", libs.init);
    bind(bd, "BDCleanUpConverter", libs.cleanUp);
    bind(bd, "BDCreateDatabase", libs.createDb);
    bind(bd, "BDCreateTable", libs.createTable);
    bind(bd, "BDExtractData", libs.extract);
    bind(bd, "BDGetErrorString", libs.errorString);
    if (libs.laInit(&layout) != LA_SUCCESS || libs.laExtract(layout, QK_FUZZ_DIR "/layout.xml") != LA_SUCCESS)
        fail("cannot extract the fixed layout " QK_FUZZ_DIR "/layout.xml");
    folder = qk::fuzz::scratchRoot() + "/db/";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = qk::fuzz::writeInput(data, size, "body.xml");
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);

    BDHANDLE h = 0;
    check(libs.init(&h, 'e') == BD_SUCCESS && h != 0);
    char db[512];
    std::snprintf(db, sizeof db, "%s", folder.c_str());
    check(libs.createDb(h, db, sizeof db) == BD_SUCCESS);
    check(libs.createTable(h, layout, folder.c_str(), "R", 0) == BD_SUCCESS);
    BDStatus status = libs.extract(h, layout, path.c_str(), folder.c_str(), "R");
    char text[1024];
    check(libs.errorString(h, status, text, sizeof text) == BD_ERROR_STRING_DONE &&
          std::memchr(text, 0, sizeof text) != nullptr);
    check(libs.cleanUp(h) == BD_SUCCESS);

    fs::remove_all(folder, ec);
    return 0;
}
