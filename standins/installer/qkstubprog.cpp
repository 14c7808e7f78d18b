// qkstubprog: stands in for the setup programs and the script host that the
// custom actions run. Copied under their names; each run appends its command
// line to $QK_ROOT/stubprog/runs.log (one JSON object a line: "program", the
// path of the copy, and "args") and then does what the file beside it,
// "<copy>.stub", says: "sleep MS" (system time, scaled by QK_TIME_SCALE) and
// "exit N" (default 0).
#include "qkwin/clock.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/program.h"
#include "qkwin/root.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    std::string program = qk::modulePath(nullptr);
    if (program.empty())
        program = argv[0];
    // A copy under another name stands in for that program and records every argument.
    if (program.size() >= 11 && program.compare(program.size() - 11, 11, "/qkstubprog") == 0 &&
        qk::program::answerStandardOption(
            argc, argv, "qkstubprog",
            "usage: qkstubprog [ARG]...\n"
            "  Stands in for a setup program when copied under its name: records its arguments in\n"
            "  $QK_ROOT/stubprog/runs.log and does what <copy>.stub says (\"sleep MS\", \"exit N\").\n"))
        return 0;

    nlohmann::json line{{"program", program}, {"args", nlohmann::json::array()}};
    for (int i = 1; i < argc; ++i)
        line["args"].push_back(argv[i]);
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    qk::appendToPrivateFile(qk::stateDir("stubprog") + "/runs.log", text);

    int code = 0;
    std::ifstream stub(program + ".stub");
    std::string word;
    while (stub >> word) {
        long value = 0;
        if (!(stub >> value))
            break;
        if (word == "sleep" && value > 0)
            Sleep(static_cast<DWORD>(value));
        else if (word == "exit")
            code = static_cast<int>(value);
    }
    return code;
}
