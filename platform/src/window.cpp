// The window table: one SQLite database under $QK_ROOT, opened for each call.
#include "qkwin/window.h"

#include "qkwin/root.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>
#include <variant>

namespace {

// Owns one SQLite connection to windows.db under the state root, with both tables ready. On any
// open or schema failure db_ stays null, ok() is false and run() refuses every statement. Callers
// build one on the stack, so the connection closes when their call returns.
class Table {
  public:
    Table() {
        std::string path = qk::stateRoot() + "/windows.db";
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            // sqlite3_open_v2 may hand back a handle even when it fails, so it is closed before
            // being dropped.
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return;
        }
        // A statement that meets a lock held by another connection waits up to 10000 ms instead of
        // failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 10000);
        const char *schema =
            "CREATE TABLE IF NOT EXISTS windows(handle INTEGER PRIMARY KEY AUTOINCREMENT, "
            "process INTEGER, class BLOB, title BLOB, visible INTEGER, parent INTEGER, "
            "focus INTEGER, textlimit INTEGER, text BLOB, delay INTEGER DEFAULT 0, closed INTEGER DEFAULT 0, "
            "raised INTEGER DEFAULT 0);"
            "CREATE TABLE IF NOT EXISTS broadcasts(id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "message INTEGER, wparam INTEGER, text BLOB, flags INTEGER, timeout INTEGER)";
        // Both CREATE statements run in one sqlite3_exec; IF NOT EXISTS keeps an existing table
        // and its rows.
        if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return;
        }
        // A table made before the answer delay, closing and raising were kept
        // gets their columns; an existing column is no error.
        for (const char *column : {"delay", "closed", "raised"})
            sqlite3_exec(
                db_, ("ALTER TABLE windows ADD COLUMN " + std::string(column) + " INTEGER DEFAULT 0").c_str(),
                nullptr, nullptr, nullptr);
    }
    ~Table() {
        if (db_)
            sqlite3_close_v2(db_);
    }
    bool ok() const { return db_ != nullptr; }

    // Runs a statement with integer or text parameters; each row to the callback.
    bool run(const char *sql, std::initializer_list<std::variant<int64_t, std::string>> params,
             const std::function<void(sqlite3_stmt *)> &row = {}) {
        sqlite3_stmt *st = nullptr;
        if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
            return false;
        // Placeholders are numbered from 1 in the order the parameters are listed, so the list
        // must follow the ? marks in sql one for one.
        int i = 1;
        for (const auto &p : params) {
            if (auto *n = std::get_if<int64_t>(&p))
                sqlite3_bind_int64(st, i++, *n);
            else {
                const std::string &s = std::get<std::string>(p);
                // Strings are bound as blobs, so embedded NUL bytes are kept; SQLITE_TRANSIENT
                // makes SQLite take its own copy of the bytes.
                sqlite3_bind_blob(st, i++, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            }
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            if (row)
                row(st);
        sqlite3_finalize(st);
        // True only when stepping reached SQLITE_DONE; an error part way through gives false after
        // the callback may already have seen earlier rows. The statement is finalized either way.
        return rc == SQLITE_DONE;
    }
    // Row id of the last insert on this connection, so it must be read from the same Table that
    // ran the INSERT.
    int64_t lastId() const { return sqlite3_last_insert_rowid(db_); }

  private:
    sqlite3 *db_ = nullptr;
};

// A NULL column and a zero-length blob both come back as an empty string.
std::string blob(sqlite3_stmt *st, int col) {
    const void *p = sqlite3_column_blob(st, col);
    return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)))
             : std::string();
}

// A handle is the row id carried in the pointer's bits: row 7 is HWND 0x7, and nullptr maps to 0,
// the value stored for a window with no parent.
int64_t id(HWND h) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(h)); }
HWND handle(int64_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

// Opens its own Table and collects column 0 of each row as a handle; the connection is closed once
// this returns, before any caller's callback runs.
std::vector<HWND> handles(const char *sql, std::initializer_list<std::variant<int64_t, std::string>> params) {
    Table t;
    std::vector<HWND> out;
    t.run(sql, params, [&](sqlite3_stmt *st) { out.push_back(handle(sqlite3_column_int64(st, 0))); });
    return out;
}

// Walks the subtree depth first: each child, in handle order, goes to proc before its own
// children, and a false from proc at any depth ends the whole walk with false. Closed windows are
// not filtered out here.
bool children(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    for (HWND child : handles("SELECT handle FROM windows WHERE parent = ? ORDER BY handle", {id(parent)})) {
        if (!proc(child, lParam) || !children(child, proc, lParam))
            return false;
    }
    return true;
}

} // namespace

namespace qk {

// Returns nullptr when the insert fails, including when the database could not be opened. The
// eleven values must keep the order of the column list.
HWND createWindow(const WindowRecord &w) {
    Table t;
    if (!t.run("INSERT INTO windows(process, class, title, visible, parent, focus, textlimit, text, delay, "
               "closed, raised) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {static_cast<int64_t>(w.process), w.className, w.title, int64_t(w.visible), id(w.parent),
                int64_t(w.focus), static_cast<int64_t>(w.textLimit), w.text, static_cast<int64_t>(w.delay),
                int64_t(w.closed), int64_t(w.raised)}))
        return nullptr;
    return handle(t.lastId());
}

// Fills out only when a row with this handle exists. handle is the primary key, so at most one row
// arrives; otherwise out is left untouched and false is returned.
bool windowRecord(HWND hWnd, WindowRecord &out) {
    Table t;
    bool found = false;
    t.run("SELECT handle, process, class, title, visible, parent, focus, textlimit, text, delay, closed, "
          "raised "
          "FROM windows WHERE handle = ?",
          {id(hWnd)}, [&](sqlite3_stmt *st) {
              found = true;
              out.handle = handle(sqlite3_column_int64(st, 0));
              out.process = static_cast<DWORD>(sqlite3_column_int64(st, 1));
              out.className = blob(st, 2);
              out.title = blob(st, 3);
              out.visible = sqlite3_column_int64(st, 4) != 0;
              out.parent = handle(sqlite3_column_int64(st, 5));
              out.focus = sqlite3_column_int64(st, 6) != 0;
              out.textLimit = static_cast<DWORD>(sqlite3_column_int64(st, 7));
              out.text = blob(st, 8);
              out.delay = static_cast<DWORD>(sqlite3_column_int64(st, 9));
              out.closed = sqlite3_column_int64(st, 10) != 0;
              out.raised = static_cast<int>(sqlite3_column_int64(st, 11));
          });
    return found;
}

// Broadcasts recorded by SendMessageTimeoutA, oldest first by id; an unopened database gives an
// empty list.
std::vector<Broadcast> broadcasts() {
    Table t;
    std::vector<Broadcast> out;
    t.run("SELECT message, wparam, text, flags, timeout FROM broadcasts ORDER BY id", {},
          [&](sqlite3_stmt *st) {
              Broadcast b;
              b.message = static_cast<UINT>(sqlite3_column_int64(st, 0));
              b.wParam = static_cast<WPARAM>(sqlite3_column_int64(st, 1));
              b.text = blob(st, 2);
              b.flags = static_cast<UINT>(sqlite3_column_int64(st, 3));
              b.timeout = static_cast<UINT>(sqlite3_column_int64(st, 4));
              out.push_back(b);
          });
    return out;
}

// Removes every row whose process matches, whatever its parent.
void destroyWindows(DWORD process) {
    Table t;
    t.run("DELETE FROM windows WHERE process = ?", {static_cast<int64_t>(process)});
}

} // namespace qk

extern "C" {

// Lists top-level windows that have not been sent WM_CLOSE, lowest handle first. A callback
// returning FALSE stops the list and makes the result FALSE without setting an error.
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (HWND h : handles("SELECT handle FROM windows WHERE parent = 0 AND closed = 0 ORDER BY handle", {}))
        if (!lpEnumFunc(h, lParam))
            return FALSE;
    return TRUE;
}

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc || !hWndParent) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Descendants at every depth are visited, not just direct children.
    return children(hWndParent, lpEnumFunc, lParam) ? TRUE : FALSE;
}

// Reports the stored process number both through lpdwProcessId and as the result; an unknown
// handle gives 0 for both.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    qk::WindowRecord w;
    DWORD pid = qk::windowRecord(hWnd, w) ? w.process : 0;
    if (lpdwProcessId)
        *lpdwProcessId = pid;
    return pid;
}

// Only windows of the calling process count; if several carry the focus flag, the lowest handle
// wins.
HWND GetFocus(void) {
    auto found =
        handles("SELECT handle FROM windows WHERE process = ? AND focus != 0 ORDER BY handle LIMIT 1",
                {static_cast<int64_t>(::getpid())});
    return found.empty() ? nullptr : found[0];
}

BOOL IsWindowVisible(HWND hWnd) {
    qk::WindowRecord w;
    return qk::windowRecord(hWnd, w) && w.visible ? TRUE : FALSE;
}

// The handle is checked before the buffer, so an unknown handle with a null buffer reports
// ERROR_INVALID_WINDOW_HANDLE.
int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    qk::WindowRecord w;
    if (!qk::windowRecord(hWnd, w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Room is kept for the NUL: with nMaxCount 4 and class "Edit1", the 3 bytes "Edi" are copied
    // and 3 is returned.
    size_t n = std::min(w.className.size(), static_cast<size_t>(nMaxCount - 1));
    std::memcpy(lpClassName, w.className.data(), n);
    lpClassName[n] = '\0';
    return static_cast<int>(n);
}

// Answers from the stored record; unknown handles and messages not handled below return 0.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    qk::WindowRecord w;
    if (!qk::windowRecord(hWnd, w))
        return 0;
    Table t;
    switch (Msg) {
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(w.textLimit);
    case EM_EXLIMITTEXT: {
        // A zero lParam sets a limit of 65536 bytes. Only later EM_STREAMIN calls are cut to the
        // new limit; text already stored stays as it is.
        DWORD limit = lParam == 0 ? 65536 : static_cast<DWORD>(lParam);
        t.run("UPDATE windows SET textlimit = ? WHERE handle = ?", {static_cast<int64_t>(limit), id(hWnd)});
        return 0;
    }
    case EM_STREAMIN: {
        auto *stream = reinterpret_cast<EDITSTREAM *>(lParam);
        // Nothing is read unless a callback is given and wParam asks for text or RTF. The bytes
        // are stored as they arrive, without RTF parsing.
        if (!stream || !stream->pfnCallback || !(wParam & (SF_TEXT | SF_RTF)))
            return 0;
        std::string text;
        stream->dwError = 0;
        BYTE buffer[4096];
        // Pulls 4096-byte chunks until the callback reports an error or delivers no bytes. An
        // error is kept in dwError, and the text read before it is still stored.
        for (;;) {
            LONG got = 0;
            DWORD error = stream->pfnCallback(stream->dwCookie, buffer, sizeof buffer, &got);
            if (error) {
                stream->dwError = error;
                break;
            }
            if (got <= 0)
                break;
            // A callback claiming more than the buffer holds is limited to 4096 bytes.
            text.append(reinterpret_cast<char *>(buffer),
                        static_cast<size_t>(std::min<LONG>(got, sizeof buffer)));
        }
        // Cut to the limit read at the start: with a limit of 10 and 25 bytes streamed, 10 bytes
        // are stored and 10 is returned. The stored text is replaced, not appended to.
        if (text.size() > w.textLimit)
            text.resize(w.textLimit);
        t.run("UPDATE windows SET text = ? WHERE handle = ?", {text, id(hWnd)});
        return static_cast<LRESULT>(text.size());
    }
    case WM_GETTEXTLENGTH:
        // Both text messages work on the title column, not on the text column that EM_STREAMIN
        // fills.
        return static_cast<LRESULT>(w.title.size());
    case WM_GETTEXT: {
        char *buffer = reinterpret_cast<char *>(lParam);
        if (!buffer || wParam == 0)
            return 0;
        // wParam is the buffer size including the NUL: wParam 4 and title "Notes" copy "Not" and
        // return 3.
        size_t n = std::min(w.title.size(), static_cast<size_t>(wParam - 1));
        std::memcpy(buffer, w.title.data(), n);
        buffer[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_CLOSE:
        // The row is only flagged, not removed, so windowRecord and messages still reach the
        // window while EnumWindows and GetForegroundWindow skip it.
        t.run("UPDATE windows SET closed = 1 WHERE handle = ?", {id(hWnd)});
        return 0;
    default:
        return 0;
    }
}

// Broadcasts are recorded, not delivered. A single window answers in time only if its stored delay
// does not exceed uTimeout.
LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult) {
    // Cleared first, so every failing path leaves 0 in *lpdwResult.
    if (lpdwResult)
        *lpdwResult = 0;
    if (hWnd == HWND_BROADCAST) {
        std::string text;
        // Only WM_SETTINGCHANGE carries text, read as a NUL-terminated string from lParam; other
        // broadcasts store an empty text.
        if (Msg == WM_SETTINGCHANGE && lParam)
            text = reinterpret_cast<const char *>(lParam);
        Table t;
        t.run("INSERT INTO broadcasts(message, wparam, text, flags, timeout) VALUES(?, ?, ?, ?, ?)",
              {static_cast<int64_t>(Msg), static_cast<int64_t>(wParam), text, static_cast<int64_t>(fuFlags),
               static_cast<int64_t>(uTimeout)});
        return 1;
    }
    qk::WindowRecord w;
    if (!qk::windowRecord(hWnd, w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // No real waiting happens, and a delay equal to the timeout still answers: delay 5000 with
    // uTimeout 2000 fails with ERROR_TIMEOUT, while uTimeout 5000 goes through.
    if (w.delay > uTimeout) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    // The answer comes from SendMessageA, so WM_CLOSE and the edit messages take effect here too.
    LRESULT answer = SendMessageA(hWnd, Msg, wParam, lParam);
    if (lpdwResult)
        *lpdwResult = static_cast<DWORD_PTR>(answer);
    return 1;
}

// Any process's window may be returned: the top-level, unclosed window with the lowest handle
// among those with the focus flag.
HWND GetForegroundWindow(void) {
    auto found = handles("SELECT handle FROM windows WHERE parent = 0 AND closed = 0 AND focus != 0 "
                         "ORDER BY handle LIMIT 1",
                         {});
    return found.empty() ? nullptr : found[0];
}

// Only increments the raised counter that windowRecord exposes; no other window's row changes.
BOOL BringWindowToTop(HWND hWnd) {
    qk::WindowRecord w;
    if (!qk::windowRecord(hWnd, w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Table t;
    t.run("UPDATE windows SET raised = raised + 1 WHERE handle = ?", {id(hWnd)});
    return TRUE;
}

} // extern "C"
