// bodywalk: extracts report bodies through the body extractor's classes with
// the streaming walk or the DOM reference walk, for the differential test.
//
//   bodywalk [--cell-limit BYTES] stream|paged|dom LAYOUT OUT BODY...
//
// The layout comes from LAYOUT (through qklayoutreader, loaded by name from
// the setting "Load Path"); each BODY is extracted into a fresh database
// folder below $QK_ROOT with table name "R". OUT/<n>/ (n counting the bodies
// from 0) then holds the database's files, the part of the error log that
// the extraction wrote (log.txt) and the status with the error text
// (status.txt). The error log is configured in the registry before the run.
#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "cdataparser.h"
#include "cdconverter.h"
#include "domwalk.h"
#include "laapi.h"
#include "ownlog.h"

#include "qkwin/library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    // --cell-limit: values longer than this many bytes are refused, so that
    // a test reaches the bound with small bodies.
    size_t cellLimit = kMaxCellBytes;
    if (argc > 2 && std::strcmp(argv[1], "--cell-limit") == 0) {
        cellLimit = std::strtoul(argv[2], nullptr, 10);
        argc -= 2;
        argv += 2;
    }
    if (argc < 4 || (std::strcmp(argv[1], "stream") != 0 && std::strcmp(argv[1], "dom") != 0 &&
                     std::strcmp(argv[1], "paged") != 0)) {
        std::fprintf(stderr, "usage: bodywalk [--cell-limit BYTES] stream|paged|dom LAYOUT OUT BODY...\n");
        return 2;
    }
    const bool dom = std::strcmp(argv[1], "dom") == 0;
    // paged: the streaming walk with pages of three records, so that footers
    // reach records on pages other than the one in memory.
    const int pageSize = std::strcmp(argv[1], "paged") == 0 ? 3 : CDPagedRecordStore::kPageSize;
    const char *root = std::getenv("QK_ROOT");
    if (root == nullptr || !bd::startLibrary())
        return 2;
    bd::setLibraryPathsOnce();
    // The layout extractor that the body extractor binds.
    HMODULE la = LoadLibraryA(bd::layoutReaderPath());
    auto init = reinterpret_cast<PFN_LAInitConverter>(GetProcAddress(la, "LAInitConverter"));
    auto extract = reinterpret_cast<PFN_LAExtractLayout>(GetProcAddress(la, "LAExtractLayout"));
    LAHANDLE layout = 0;
    if (init == nullptr || extract == nullptr || init(&layout) != LA_SUCCESS ||
        extract(layout, argv[2]) != LA_SUCCESS) {
        std::fprintf(stderr, "bodywalk: no layout from %s\n", argv[2]);
        return 2;
    }
    const fs::path out = argv[3];
    const fs::path db = fs::path(root) / "bodywalk-db";
    const std::string folder = db.string() + "/";
    const fs::path logFolder = fs::path(root) / "log";
    for (int i = 4; i < argc; ++i) {
        std::error_code ec;
        fs::remove_all(db, ec);
        fs::create_directories(db);
        uintmax_t logged = ownlog::size(logFolder);
        CDConverter converter('e');
        int created = converter.createTables(layout, folder.c_str(), "R", 0);
        std::unique_ptr<CDataParser> parser =
            dom ? std::unique_ptr<CDataParser>(new CDomDataParser(cellLimit))
                : std::make_unique<CDataParser>(pageSize, cellLimit);
        // Small bodies too are read beside the walk, as large ones are.
        parser->passBesideFrom(0);
        int status = converter.extractData(layout, argv[i], folder.c_str(), "R", *parser);
        fs::path result = out / std::to_string(i - 4);
        fs::create_directories(result);
        for (const auto &entry : fs::directory_iterator(db))
            fs::copy_file(entry.path(), result / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        std::ofstream(result / "log.txt", std::ios::binary) << ownlog::from(logFolder, logged);
        std::ofstream(result / "status.txt", std::ios::binary)
            << created << " " << status << "\n"
            << (status == BD_SUCCESS ? "" : converter.lastError()) << "\n";
    }
    return 0;
}
