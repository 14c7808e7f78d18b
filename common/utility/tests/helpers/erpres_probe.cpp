// Runs the resource manager from the folder this program was copied to:
//   erpres_probe FOLDER|- BASE ID...
// prints "init=0|1", then "ID=TEXT" for each id, then "instance=LANGUAGE"
// ("fallback" for the program's own table, "none" without one).
#include "erpresmanager.h"

#include "qkwin/resource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const qk::ResourceString kOwnStrings[] = {{1, "own text"}};
const qk::ResourceTable kOwnTable(1, "", kOwnStrings, {});
} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: erpres_probe FOLDER|- BASE ID...\n");
        return 2;
    }
    const char *folder = std::strcmp(argv[1], "-") == 0 ? nullptr : argv[1];
    bool ok = CERPResManager::Init(folder, argv[2], &kOwnTable);
    std::printf("init=%d\n", ok ? 1 : 0);
    for (int i = 3; i < argc; ++i) {
        UINT id = static_cast<UINT>(std::strtoul(argv[i], nullptr, 10));
        std::printf("%u=%s\n", id, CERPResManager::LoadString(id).c_str());
    }
    const qk::ResourceTable *table = CERPResManager::GetInstance();
    std::printf("instance=%s\n", !table                ? "none"
                                 : table == &kOwnTable ? "fallback"
                                                       : std::string(table->language()).c_str());
    CERPResManager::Release();
    return 0;
}
