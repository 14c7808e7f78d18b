// notescfg.so: the Domino configuration library's five entries. Each call is
// recorded in $QK_ROOT/notescfg/calls.log and answers the number in
// $QK_ROOT/notescfg/result-ENTRY (0 without one). Built without
// RestartDominoWebServer as notescfg_partial.so.
#include "qkwin/root.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long record(const char *entry) {
    std::string folder = qk::stateDir("notescfg");
    std::ofstream(folder + "/calls.log", std::ios::app) << entry << "\n";
    std::ifstream in(folder + "/result-" + entry);
    long code = 0;
    if (in >> code)
        return code;
    return 0;
}

} // namespace

#define QK_NOTES_ENTRY(name)                                                                                 \
    extern "C" __attribute__((visibility("default"))) long name() { return record(#name); }

QK_NOTES_ENTRY(ConfigNotes)
QK_NOTES_ENTRY(UnConfigNotes)
QK_NOTES_ENTRY(CreateVirtualDir)
QK_NOTES_ENTRY(RemoveVirtualDir)
#ifndef QK_NOTESCFG_PARTIAL
QK_NOTES_ENTRY(RestartDominoWebServer)
#endif
