// Binds qktemplategen and qktemplatemerge from a folder in a fresh process
// and prints what a converter and a merge answer there:
//   tgprobe <folder/> <report file>
// "init=<status> text=<text>" and "merge=<result> text=<text>".
#include "mergerbinding.h"
#include "templategenbinding.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tgprobe <folder/> <report file>\n");
        return 2;
    }
    TemplateGenBinding generator;
    generator.setPath(argv[1]);
    CTHANDLE h = 99;
    CTStatus status = generator.CTInitConverter(&h, 'e');
    char text[512] = {};
    generator.CTGetErrorString(0, status, text, sizeof text);
    std::printf("init=%u handle=%u text=%s\n", status, h, text);

    MergerBinding merger;
    merger.setPath(argv[1]);
    KMHANDLE m = 0;
    int got = merger.fnKmGetObject(&m);
    ZPS_INFO logon;
    std::memset(&logon, 0, sizeof logon);
    logon.size = sizeof logon;
    int merged = merger.fnKmCmbRpt(m, argv[2], argv[2], "/dev/null/out", "", "", "", 2, &logon);
    std::memset(text, 0, sizeof text);
    merger.fnKmGetError(m, text, sizeof text);
    merger.fnKmFreeObject(m);
    std::printf("object=%d merge=%d text=%s\n", got, merged, text);
    return 0;
}
