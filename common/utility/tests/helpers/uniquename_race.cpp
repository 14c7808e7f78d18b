// Creates many unique files or folders in one folder while another process
// does the same, writing its tag and the name into each file. Usage:
// uniquename_race FOLDER COUNT file|dir TAG. Prints "done" and exits 0 when
// every creation succeeded; prints the failure and exits 1 otherwise.
#include "sfile.h"
#include "sfilesys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc != 5)
        return 2;
    SAnsiString folder(argv[1]);
    int count = std::atoi(argv[2]);
    bool dirs = std::strcmp(argv[3], "dir") == 0;
    std::string tag = argv[4];
    try {
        for (int i = 0; i < count; ++i) {
            SAnsiString made = SFileSys::getUniqueFilenameHelper(folder, "r", dirs ? "" : ".tmp", true,
                                                                 SFile::PermDefault, dirs);
            std::string content = tag + ":" + made.c_str();
            SAnsiString target = made;
            if (dirs)
                target.append("owner");
            SFile file;
            // The new file must still be empty: nobody else was handed its name.
            file.open(target, SFile::WriteOnly | SFile::Create | (dirs ? SFile::Exclusive : 0));
            if (!dirs && file.getLength() != 0) {
                std::printf("clobbered %s\n", made.c_str());
                return 1;
            }
            file.write(content.data(), static_cast<unsigned>(content.size()));
            file.close();
        }
    } catch (const SFileSysException &e) {
        std::printf("%s\n", e.getDescription().c_str());
        return 1;
    } catch (const SFileException &e) {
        std::printf("%s\n", e.getDescription().c_str());
        return 1;
    }
    std::printf("done\n");
    return 0;
}
