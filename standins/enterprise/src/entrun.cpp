/*
 * Turns a run instance into engine runs. It reads the instance's report file, puts the instance's
 * logon values over each table's, groups the tables by driver and builds one JSON script per
 * driver. Each script goes to a temporary file and the engine is spawned on it, with every engine
 * run writing its stdout to one shared scratch file. The gathered output decides success line by
 * line, has the user texts masked, and is kept per instance in the runs folder.
 */
#include "entrun.h"

#include "qkwin/posixfile.h"

#include "entsocket.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

extern char **environ;

namespace entserv {

namespace {

using ojson = nlohmann::ordered_json;

// Rewinds first because the engines wrote through the shared descriptor, leaving its offset at the
// end. A read error other than EINTR ends the loop with whatever was gathered.
std::string readAllFrom(int fd) {
    std::string text;
    char buffer[65536];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// A new 0600 file in the folder; its descriptor (its name unlinked at once
// unless keepName), -1 on failure.
int tempFile(const std::string &folder, std::string *keepName) {
    // mkostemp replaces the six X's with a unique suffix and creates the file with mode 0600.
    std::string name = folder + "/run.XXXXXX";
    // Close-on-exec from the start: runs side by side spawn engines meanwhile.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Script files keep their name because the engine opens them by path. The scratch output is
    // unlinked at once, so it disappears when closed.
    if (keepName != nullptr)
        *keepName = name;
    else
        ::unlink(name.c_str());
    return fd;
}

// Replaces every occurrence of the texts (as they stand inside JSON strings).
void scrub(std::string &text, const std::vector<std::string> &secrets) {
    for (const std::string &secret : secrets) {
        // Each secret is JSON-encoded and its quotes stripped, so it matches the way it appears in
        // dumped output; for example, a user a"b is searched for as a\"b.
        std::string quoted = ojson(secret).dump();
        std::string inner = quoted.substr(1, quoted.size() - 2);
        // An empty text would match at every position.
        if (inner.empty())
            continue;
        // The search resumes after the inserted "***", so a secret such as "*" never matches its
        // own replacement.
        for (size_t at = 0; (at = text.find(inner, at)) != std::string::npos; at += 3)
            text.replace(at, inner.size(), "***");
    }
}

// Waits for the child at most limit; a child still running then is killed.
// Its exit status, or -1 when it did not end by itself with one.
int waitChild(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    // A pidfd becomes readable when the child ends, so poll can sleep until then. If it cannot be
    // opened, the loop polls every 20 ms instead.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            break;
        // Any waitpid error other than EINTR (for example ECHILD) gives up with -1.
        if (got < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // At the deadline the child is killed and then reaped with a blocking wait, so no zombie
        // remains. The result is -1 even if the child exited at that moment.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            status = -1;
            break;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            ::poll(nullptr, 0, 20);
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    // Only a normal exit yields its code; death by a signal yields -1.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// For example, with three tables where the first and third share server, database and user: s1 and
// s2 log on, t0, t1 and t2 are opened on s1, s2 and s1, and then s1 and s2 log off in that order.
std::string runScript(const std::vector<TableLogon> &tables) {
    ojson steps = ojson::array();
    steps.push_back({{"call", "SQLInitPhysicalDatabase"}});
    // One session per set of logon values, in the order of first use.
    std::map<std::tuple<std::string, std::string, std::string>, std::string> sessions;
    std::vector<std::string> order;
    std::vector<std::string> sessionOf;
    for (const TableLogon &t : tables) {
        auto key = std::make_tuple(t.server, t.database, t.user);
        auto found = sessions.find(key);
        if (found == sessions.end()) {
            // The name is the map size plus one, so the first distinct logon gets s1.
            std::string name = "s" + std::to_string(sessions.size() + 1);
            found = sessions.emplace(key, name).first;
            order.push_back(name);
            steps.push_back(
                {{"call", "SQLLogOnSQLServerVer16"},
                 {"session", name},
                 {"noPrompt", 1},
                 {"logon", {{"serverName", t.server}, {"databaseName", t.database}, {"userName", t.user}}}});
        }
        sessionOf.push_back(found->second);
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        const TableLogon &t = tables[i];
        std::string handle = "t" + std::to_string(i);
        steps.push_back({{"call", "SQLOpenDataFileIfRecognizedVer19"},
                         {"session", sessionOf[i]},
                         {"table", t.name},
                         {"alias", t.alias.empty() ? t.name : t.alias},
                         {"handle", handle}});
        steps.push_back({{"call", "read"}, {"session", sessionOf[i]}, {"tables", {handle}}});
        steps.push_back({{"call", "SQLCloseDataFile"}, {"handle", handle}});
    }
    for (const std::string &name : order)
        steps.push_back({{"call", "SQLLogOffSQLServer"}, {"session", name}});
    steps.push_back({{"call", "SQLTermPhysicalDatabase"}});
    return ojson{{"steps", steps}}.dump() + "\n";
}

// Blank lines are skipped. A line fails if it is not a JSON object, carries "error", or has a
// "result" that is not the integer 0. Lines without "result" count as done. Output with no
// non-blank line fails.
bool runOutputSucceeded(const std::string &output) {
    bool any = false;
    for (size_t at = 0, end; at < output.size(); at = end + 1) {
        end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        if (end == at)
            continue;
        nlohmann::json line =
            nlohmann::json::parse(output.begin() + at, output.begin() + end, nullptr, false);
        if (line.is_discarded() || !line.is_object() || line.contains("error"))
            return false;
        auto result = line.find("result");
        if (result != line.end() && (!result->is_number_integer() || result->get<long long>() != 0))
            return false;
        any = true;
    }
    return any;
}

CRunExecutor::CRunExecutor(CEntStore &store, std::string engine, std::string runs,
                           std::chrono::milliseconds limit)
    : store_(store), engine_(std::move(engine)), runs_(std::move(runs)), limit_(limit) {}

int32_t CRunExecutor::execute(int32_t id) {
    std::optional<Instance> in = store_.instance(id);
    if (!in)
        return kFailed;
    std::vector<std::string> files = store_.reportFiles(in->report);
    std::string content;
    std::vector<TableLogon> tables;
    // Logons pair with tables by index. So the run fails if the report has no file, the file
    // cannot be read or parsed, it has no tables, or its table count differs from the instance's
    // logon count.
    if (files.empty() || FAILED(store_.readFile(files.front(), content)) ||
        !reportTableLogons(content, tables) || tables.empty() || tables.size() != in->logons.size())
        return kFailed;
    // The instance's logon values replace the file's; the driver is the file's.
    std::vector<std::string> secrets;
    for (size_t i = 0; i < tables.size(); ++i) {
        const LogonEntry &l = in->logons[i];
        tables[i].server = l.server;
        tables[i].database = l.database;
        tables[i].user = l.user;
        // Only the user texts are collected for masking.
        secrets.push_back(l.user);
    }

    ::mkdir(runs_.c_str(), 0700);
    int scratch = tempFile(runs_, nullptr);
    if (scratch < 0)
        return kFailed;
    bool ok = true;
    std::vector<std::string> drivers;
    for (const TableLogon &t : tables)
        if (std::find(drivers.begin(), drivers.end(), t.dll) == drivers.end())
            drivers.push_back(t.dll);
    // One engine run per distinct dll, in first-seen order. Tables with an empty dll form a group
    // of their own.
    for (const std::string &driver : drivers) {
        std::vector<TableLogon> mine;
        for (const TableLogon &t : tables)
            if (t.dll == driver)
                mine.push_back(t);
        // runEngine comes before ok in the expression, so every driver still runs after an earlier
        // one fails.
        ok = runEngine(driver, runScript(mine), scratch) && ok;
    }
    std::string output = readAllFrom(scratch);
    ::close(scratch);
    // Success is judged on the unmasked output, before scrubbing.
    ok = ok && runOutputSucceeded(output);
    scrub(output, secrets);

    std::string kept = runs_ + "/" + std::to_string(id) + ".jsonl";
    ::unlink(kept.c_str());
    int fd = qk::createPrivateFile(kept, qk::PrivateOpen::exclusive);
    if (fd >= 0)
        entwire::writeFile(fd, output);
    return ok ? kSucceeded : kFailed;
}

bool CRunExecutor::runEngine(const std::string &driver, const std::string &script, int output) {
    std::string scriptPath;
    int fd = tempFile(runs_, &scriptPath);
    if (fd < 0)
        return false;
    bool written = entwire::writeFile(fd, script);
    int exitCode = -1;
    if (written) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 puts the shared scratch descriptor on the child's stdout. The duplicate does not
        // carry close-on-exec, so the engine keeps it.
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        std::vector<std::string> args = {engine_, "--driver", driver, "--script", scriptPath};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // The current environment is passed on. If posix_spawn fails, exitCode stays -1.
        if (posix_spawn(&pid, engine_.c_str(), &actions, nullptr, argv.data(), environ) == 0)
            exitCode = waitChild(pid, limit_);
        posix_spawn_file_actions_destroy(&actions);
    }
    ::unlink(scriptPath.c_str());
    return exitCode == 0;
}

} // namespace entserv
