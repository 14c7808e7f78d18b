/*
 * Turns the configurator's argv into six option values. Each argument is trimmed in place, and the
 * arguments after a recognised option are appended to that option's slot until the next option
 * comes; an unknown option stops the reading. When the reading ends, the file slot must name
 * something stat can reach and five slots must be non-empty. problem_ carries the reason whenever
 * Failed is returned.
 */
#include "optionreader.h"

#include <cerrno>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// Strips spaces only, not tabs, and writes into argv itself. The memmove copies len - lead + 1
// bytes so that the terminating NUL moves too; for example "  -u " first becomes "  -u" (len 4),
// then lead is 2 and the 3 bytes "-u\0" are moved to the front.
void trimInPlace(char *arg) {
    size_t len = std::strlen(arg);
    while (len > 0 && arg[len - 1] == ' ')
        arg[--len] = '\0';
    size_t lead = std::strspn(arg, " ");
    if (lead > 0)
        std::memmove(arg, arg + lead, len - lead + 1);
}

bool isOption(const char *arg) {
    // A negative number such as "-5" and a lone "-" are values, not options. arg[1] is read only
    // after arg[0] matched, so for a one-byte argument it is the NUL.
    return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9');
}

OptionReader::Slot slotOf(char letter) {
    switch (letter) {
    case 'u':
        return OptionReader::User;
    case 'p':
        return OptionReader::Password;
    case 'a':
        return OptionReader::Server;
    case 'f':
        return OptionReader::File;
    case 'l':
        return OptionReader::Log;
    case 't':
        return OptionReader::AuthType;
    default:
        return OptionReader::None;
    }
}

// "" when the file is there, else why it cannot be reached.
std::string fileProblem(const std::string &path) {
    struct stat st {};
    // Only whether the path can be reached is checked here; whether it is a regular, readable text
    // file is left to the later read of the file.
    if (::stat(path.c_str(), &st) == 0)
        return "";
    return "the configuration file " + path + " (-f) cannot be reached: " + std::strerror(errno) +
           "; check the path and that this user may reach it";
}

const char *optionName(OptionReader::Slot slot) {
    switch (slot) {
    case OptionReader::User:
        return "-u (the server's administrator)";
    case OptionReader::Server:
        return "-a (the server)";
    case OptionReader::AuthType:
        return "-t (the authentication type)";
    case OptionReader::File:
        return "-f (the configuration file)";
    // Password has no name here because it is not a required slot, so only Log reaches this
    // default.
    default:
        return "-l (the log file)";
    }
}

} // namespace

const char *const OptionReader::kUsageText =
    "CfgIKR: Config Quorvel Enterprise for QES Dovra and Kelm installation.\n"
    "Usage: qkinstallcfg.exe should be called as a custom action in msi. See dovrafiles.msm for more "
    "detail.\n"
    "\tCfgIKR -u [ZPSUserName] -p [ZPSPassword] -a [ZPSNname] -t [ZPSAuthenticationType] -f [IniFileName] -l "
    "[LogFileName]\n";

OptionReader::Result OptionReader::read(int argc, char **argv) {
    // argv[0] counts too, so at least seven arguments are needed; a shorter command line gets the
    // usage text and Result::Usage.
    if (argc < 8) {
        std::fputs(kUsageText, stdout);
        std::fflush(stdout);
        return Result::Usage;
    }
    Slot slot = None;
    bool skipping = false; // after an argument too long for a value, up to the next option
    // A value is complete at the next option or the end; the file must exist then.
    auto finish = [&]() {
        // Only the file slot is checked, and only once its value is complete, so a path split over
        // several arguments is joined before stat runs.
        if (slot == File)
            problem_ = fileProblem(values_[File]);
        return problem_.empty();
    };
    const char *endedAt = nullptr;
    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        trimInPlace(arg);
        if (isOption(arg)) {
            if (!finish())
                return Result::Failed;
            slot = slotOf(arg[1]);
            if (slot == None) {
                endedAt = arg; // an unknown option ends the command line
                break;
            }
            // Repeating an option clears its earlier value, so the last occurrence of that option
            // wins.
            values_[slot].clear();
            skipping = false;
            continue;
        }
        if (slot == None)
            continue;
        size_t len = std::strlen(arg);
        // An argument of 260 bytes or more is dropped, together with every later argument of the
        // same option. Shorter pieces that join past the limit are cut to 259 bytes instead.
        if (len >= kValueSize)
            skipping = true;
        else if (!skipping) {
            std::string &value = values_[slot];
            value.append(arg, len);
            if (value.size() >= kValueSize)
                value.resize(kValueSize - 1);
        }
        // Zeroed after trimming, so the trimmed length is what gets cleared.
        if (slot == Password)
            std::memset(arg, 0, len);
    }
    // The last value is finished here because no option follows it. After a break on an unknown
    // option, slot is None, and finish already ran for the value before it.
    if (slot != None && !finish())
        return Result::Failed;
    for (Slot required : {Server, User, AuthType, File, Log})
        if (values_[required].empty()) {
            problem_ = std::string("no value for ") + optionName(required);
            // The unknown option is named because it ended the reading and may be why the value is
            // missing, as with -x before -f.
            if (endedAt != nullptr)
                problem_ += std::string(": the command line ends at the unknown option ") + endedAt;
            return Result::Failed;
        }
    return Result::Ok;
}
