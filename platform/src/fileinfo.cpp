// The layer's store of creation times and hidden marks: one SQLite table
// under $QK_ROOT, keyed by absolute path and valid only while the inode at
// the path is the one recorded.
#include "qkwin/fileinfo.h"

#include "qkwin/root.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace qk::detail {
namespace {

// Each Store opens the database when built and closes it when destroyed, and every public function
// uses a short-lived one. The busy timeout lets processes wait up to 10 s on each other's locks.
// The comma expression ignores sqlite3_busy_timeout's result and checks the CREATE TABLE.
class Store {
  public:
    Store() {
        std::string path = stateRoot() + "/fileinfo.db";
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
                SQLITE_OK ||
            (sqlite3_busy_timeout(db_, 10000),
             sqlite3_exec(db_,
                          "CREATE TABLE IF NOT EXISTS files(path TEXT PRIMARY KEY, dev INTEGER, ino INTEGER, "
                          "created INTEGER, hidden INTEGER)",
                          nullptr, nullptr, nullptr)) != SQLITE_OK) {
            // If opening or creating the table fails, db_ stays null and every run returns false.
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
    }
    ~Store() {
        if (db_)
            sqlite3_close_v2(db_);
    }
    // Binds texts and integers in order; the first row's columns to out.
    bool run(const char *sql, const std::vector<std::string> &texts, const std::vector<int64_t> &numbers,
             std::vector<int64_t> *out = nullptr) {
        sqlite3_stmt *st = nullptr;
        if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
            return false;
        int i = 1;
        for (const std::string &t : texts)
            sqlite3_bind_text(st, i++, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        for (int64_t n : numbers)
            sqlite3_bind_int64(st, i++, n);
        int rc = sqlite3_step(st);
        bool found = rc == SQLITE_ROW;
        if (found && out)
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                out->push_back(sqlite3_column_int64(st, c));
        // Remaining rows are stepped through and discarded. With out, the result is whether a row
        // was found; without it, the result is whether the statement finished with SQLITE_DONE.
        while (rc == SQLITE_ROW)
            rc = sqlite3_step(st);
        sqlite3_finalize(st);
        return out ? found : rc == SQLITE_DONE;
    }

  private:
    sqlite3 *db_ = nullptr;
};

// Absolute, with single slashes and without a trailing one.
std::string keyOf(const std::string &path) {
    // A relative path is joined to the current directory. Repeated slashes and "." parts are
    // dropped, while ".." is kept. With cwd "/w", "a//./b/" becomes "/w/a/b". If getcwd fails, the
    // key stays relative.
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd))
            p = std::string(cwd) + "/" + p;
    }
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '/' && !out.empty() && out.back() == '/')
            continue;
        if (p[i] == '.' && !out.empty() && out.back() == '/' && (i + 1 == p.size() || p[i + 1] == '/')) {
            ++i;
            continue;
        }
        out += p[i];
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool statOf(const std::string &path, struct statx &sx) {
    return ::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
}

// Rebuilds a dev_t from the major and minor numbers, matching what stat reports as st_dev.
int64_t devOf(const struct statx &sx) {
    return static_cast<int64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
}

// The entry of a path whose inode still matches; a stale one is dropped.
bool entryOf(Store &s, const std::string &key, const struct statx &sx, uint64_t &created, bool &hidden) {
    std::vector<int64_t> row;
    if (!s.run("SELECT dev, ino, created, hidden FROM files WHERE path = ?", {key}, {}, &row))
        return false;
    // A different device or inode means another file now sits at the path, so its old creation
    // time and mark no longer apply.
    if (row[0] != devOf(sx) || row[1] != static_cast<int64_t>(sx.stx_ino)) {
        s.run("DELETE FROM files WHERE path = ?", {key}, {});
        return false;
    }
    created = static_cast<uint64_t>(row[2]);
    hidden = row[3] != 0;
    return true;
}

void put(Store &s, const std::string &key, const struct statx &sx, uint64_t created, bool hidden) {
    s.run("INSERT OR REPLACE INTO files(path, dev, ino, created, hidden) VALUES(?, ?, ?, ?, ?)", {key},
          {devOf(sx), static_cast<int64_t>(sx.stx_ino), static_cast<int64_t>(created), hidden ? 1 : 0});
}

// Most machines never mark a file: without the store nothing is looked up.
bool storeExists() {
    // A test without a root of its own has no store (the root would abort it).
    if (!std::getenv("QK_ROOT") && std::getenv("QK_REQUIRE_ROOT"))
        return false;
    struct stat st;
    // Only looks for the file, so reading paths never creates the database.
    return ::stat((stateRoot() + "/fileinfo.db").c_str(), &st) == 0;
}

} // namespace

// Counts 100 ns ticks since 1601, so the Unix epoch gives 116444736000000000; times before 1601
// give 0.
uint64_t fileTimeTicks(int64_t sec, int64_t nsec) {
    constexpr int64_t kEpochDelta = 11644473600LL; // seconds from 1601 to 1970
    if (sec < -kEpochDelta)
        return 0;
    return static_cast<uint64_t>(sec + kEpochDelta) * 10000000ULL + static_cast<uint64_t>(nsec / 100);
}

uint64_t bornTicks(const struct statx &sx) {
    // Uses the birth time when the filesystem reports one; otherwise it uses the earlier of ctime
    // and mtime, compared by whole seconds.
    const statx_timestamp &born = (sx.stx_mask & STATX_BTIME)                   ? sx.stx_btime
                                  : (sx.stx_ctime.tv_sec < sx.stx_mtime.tv_sec) ? sx.stx_ctime
                                                                                : sx.stx_mtime;
    return fileTimeTicks(born.tv_sec, born.tv_nsec);
}

// Returns false only when the path cannot be statted; a missing or stale entry yields the birth
// time and not hidden.
bool fileInfo(const std::string &posixPath, FileInfo &out) {
    struct statx sx;
    if (!statOf(posixPath, sx))
        return false;
    if (!storeExists()) {
        out.created = bornTicks(sx);
        out.hidden = false;
        return true;
    }
    Store s;
    if (!entryOf(s, keyOf(posixPath), sx, out.created, out.hidden)) {
        out.created = bornTicks(sx);
        out.hidden = false;
    }
    return true;
}

void fileReplaced(const std::string &posixPath, bool existed) {
    if (!storeExists())
        return;
    struct statx sx;
    Store s;
    std::string key = keyOf(posixPath);
    // A path that did not exist before, or cannot be statted now, loses its entry. Otherwise the
    // entry is re-pointed at the new inode, keeping its creation time and mark.
    if (!existed || !statOf(posixPath, sx)) {
        s.run("DELETE FROM files WHERE path = ?", {key}, {});
        return;
    }
    // Texts bind first: ?1 is the path, then the numbers.
    s.run("UPDATE files SET dev = ?2, ino = ?3 WHERE path = ?1", {key},
          {devOf(sx), static_cast<int64_t>(sx.stx_ino)});
}

namespace {

// Changes the entry of an existing file, made from its present state when it has none.
template <class Change> void update(const std::string &posixPath, Change change) {
    // Unlike the other writers, this path does not check storeExists: Store opens with
    // SQLITE_OPEN_CREATE, so marking a file creates the database. A path that cannot be statted
    // changes nothing.
    struct statx sx;
    if (!statOf(posixPath, sx))
        return;
    Store s;
    std::string key = keyOf(posixPath);
    uint64_t created = 0;
    bool hidden = false;
    if (!entryOf(s, key, sx, created, hidden))
        created = bornTicks(sx);
    change(created, hidden);
    put(s, key, sx, created, hidden);
}

} // namespace

void setCreationTime(const std::string &posixPath, uint64_t created) {
    update(posixPath, [&](uint64_t &c, bool &) { c = created; });
}

void setHidden(const std::string &posixPath, bool hidden) {
    update(posixPath, [&](uint64_t &, bool &h) { h = hidden; });
}

void keepCreationTime(const std::string &posixPath) {
    // Writes back the current entry, or the birth time when there is none, binding it to the
    // file's present inode.
    update(posixPath, [](uint64_t &, bool &) {});
}

void forgetFile(const std::string &posixPath) {
    if (!storeExists())
        return;
    Store s;
    s.run("DELETE FROM files WHERE path = ?", {keyOf(posixPath)}, {});
}

void fileMoved(const std::string &from, const std::string &to) {
    if (!storeExists())
        return;
    Store s;
    std::string a = keyOf(from), b = keyOf(to);
    // Clears entries at the destination and under it first, with the trailing slash keeping
    // "/d/yy" from matching "/d/y". Each source path then has its prefix replaced, so "/d/x/f"
    // moved to "/d/y" becomes "/d/y" plus "/f". dev and ino stay as they were.
    s.run("DELETE FROM files WHERE path = ?1 OR substr(path, 1, length(?2)) = ?2", {b, b + "/"}, {});
    s.run("UPDATE files SET path = ?2 || substr(path, length(?1) + 1) WHERE path = ?1 "
          "OR substr(path, 1, length(?3)) = ?3",
          {a, b, a + "/"}, {});
}

} // namespace qk::detail
