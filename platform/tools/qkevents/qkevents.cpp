// qkevents: prints the events of a log under $QK_ROOT/eventlog/ as an event
// viewer shows them, each with the message its source's message table gives.
#include "qkwin/eventlog.h"
#include "qkwin/posixfile.h"
#include "qkwin/program.h"
#include "qkwin/root.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Given to answerStandardOption as the text for --help; the exit statuses it lists are the values
// main returns: 0, 1 and 2.
const char kUsageText[] = R"(usage: qkevents [--log NAME] [--source NAME]

Prints the events of a log under $QK_ROOT/eventlog/ (default the Application
log), oldest first, one a line:

  TIME TYPE SOURCE: 0xID MESSAGE

TIME is UTC; TYPE is error, warning, information, success, audit-success or
audit-failure. MESSAGE is the event's text from its source's message table
(the EventMessageFile of the source's key under
HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>), with the event's
strings put in; without a table, the strings themselves, joined by " | ".
Line breaks of a message are shown as " / ".

  --log NAME      the log to read (Application, System, ...)
  --source NAME   only the events of this source
  --help          this text
  --version       the version of this build

A log that has no file yet has no events, nor has a state where nothing
has logged an event (no eventlog folder under $QK_ROOT yet: said on standard
error). Exit status: 0 done, 1 the logs cannot be read (eventlog is no
folder this user may read, or a file of the log is a symbolic link or no
readable regular file), 2 usage error.
)";

// Prints the message and a pointer to --help on standard error, and returns 2, the usage-error
// status.
int usageError(const std::string &message) {
    std::fprintf(stderr, "qkevents: %s\nTry 'qkevents --help'.\n", message.c_str());
    return 2;
}

// Any type other than the five named ones, EVENTLOG_SUCCESS among them, falls to the default and
// is shown as "success".
const char *typeText(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return "error";
    case EVENTLOG_WARNING_TYPE:
        return "warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "audit-success";
    case EVENTLOG_AUDIT_FAILURE:
        return "audit-failure";
    default:
        return "success";
    }
}

// Why a file of a log (present) cannot be read as one; "" when it can. The
// log never follows a link, so a link's events would silently be missing.
std::string unreadable(const std::string &file) {
    // lstat, not stat, so that a link is seen as itself rather than as its target.
    struct stat st {};
    // A segment that cannot be looked at, for example because it does not exist, counts as
    // readable: a log without that file simply has no events in it.
    if (::lstat(file.c_str(), &st) != 0)
        return "";
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link, which the event log never follows; remove it (the log starts again "
               "with the next event)";
    if (!S_ISREG(st.st_mode))
        return "it is no regular file; remove it";
    // access checks this user's permission; errno is read at once, before privateFileProblem can
    // change it, and that call's explanation is appended only when it gives one.
    if (::access(file.c_str(), R_OK) != 0) {
        std::string reason = std::strerror(errno);
        std::string why = qk::privateFileProblem(file);
        return "it is not readable: " + reason + (why.empty() ? "" : "; " + why);
    }
    return "";
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkevents", kUsageText))
        return 0;
    std::string log = "Application", source;
    // Every argument must be --log or --source followed by a value; a repeated option keeps its
    // last value.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg != "--log" && arg != "--source")
            return usageError("unknown argument '" + arg + "'");
        if (i + 1 >= argc)
            return usageError("missing value of " + arg);
        (arg == "--log" ? log : source) = argv[++i];
    }
    // Checked before eventLogPath builds a path from the name.
    if (!qk::isPlainName(log))
        return usageError("the log '" + log + "' is no plain name");
    // A wrong root or an unreadable log would otherwise look like a log
    // without events.
    std::string path = qk::eventLogPath(log);
    // Everything before the path's last '/': the folder holding the log's files.
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat st {};
    // Tested with lstat before the stat below, because stat would follow a link to a folder and
    // accept it.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::fprintf(stderr,
                     "qkevents: cannot read the event logs: %s is a symbolic link, which the event log never "
                     "follows; remove it (the folder is made again with the next event)\n",
                     folder.c_str());
        return 1;
    }
    // Only a folder that is missing means "nothing logged yet", and that ends with status 0.
    if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT) {
        // A state where nothing has logged an event yet: an empty log.
        std::fprintf(stderr,
                     "qkevents: no event has been logged in %s yet (%s is not there); if events were "
                     "expected, check QK_ROOT\n",
                     folder.substr(0, folder.rfind('/')).c_str(), folder.c_str());
        return 0;
    }
    // Listing the folder needs read permission, and reaching the files inside it needs search (X)
    // permission.
    if (!S_ISDIR(st.st_mode) || ::access(folder.c_str(), R_OK | X_OK) != 0) {
        std::fprintf(stderr, "qkevents: cannot read the event logs: %s is no folder this user may read\n",
                     folder.c_str());
        return 1;
    }
    // Both files of the log, path + ".1" and path, are checked before anything is printed, so an
    // unreadable one gives status 1 instead of a listing with missing events.
    for (const std::string &segment : {path + ".1", path})
        if (std::string why = unreadable(segment); !why.empty()) {
            std::fprintf(stderr, "qkevents: cannot read the event log %s: %s\n", segment.c_str(),
                         why.c_str());
            return 1;
        }
    for (const qk::EventRecord &r : qk::readEventLog(log)) {
        // An empty --source keeps every event; otherwise the source must match exactly, case
        // included.
        if (!source.empty() && r.source != source)
            continue;
        // The id is printed with at least four hex digits (1 gives 0x0001, 0x12345 stays 0x12345),
        // and line breaks in the message become " / ".
        std::printf("%s %s %s: 0x%04x %s\n", r.time.c_str(), typeText(r.type), r.source.c_str(),
                    static_cast<unsigned>(r.eventId), qk::eventMessageLine(r, " / ").c_str());
    }
    return 0;
}
