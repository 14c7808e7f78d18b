/*
 * Writes leveled log lines to a file of its own and, through CErrorLog, an error log switched on
 * by two registry values. CLogFile::open creates a fresh file named from the folder, module,
 * process id and time, and then holds it in file_. write and vprint drop any message whose level
 * is 0 or below minLevel_, and flush after each message unless batch(true) is in effect. CErrorLog
 * reads its folder and level once, in its constructor. It opens the file on the first print and
 * writes a header before the first message.
 */
#include "clogfile.h"

#include "qkwin/posixfile.h"

#include "cregistrykey.h"
#include "cstrbuf.h"
#include "fileutil.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

CLogFile::~CLogFile() { close(); }

int CLogFile::open(unsigned short level, const char *folder, const char *module, const char *ext) {
    // A second open while a file is held is refused, as is a missing or empty module name.
    if (file_ || !module || !*module)
        return 0;
    if (!folder)
        folder = "";
    // Level 0 needs a folder. With an empty folder the name is relative to the current directory:
    // folder "/logs/", module "xml", pid 42 and time 1000 give "/logs/xml_42_1000.log".
    if (level == 0 && !*folder)
        return 0;
    CStrBuf name;
    // The built name must leave room for its NUL in path_; a longer name fails here instead of
    // being cut.
    if (!name.format("%s%s_%d_%d%s", folder, module, static_cast<int>(getpid()),
                     static_cast<int>(time(nullptr)), ext ? ext : ".log") ||
        name.length() >= sizeof path_)
        return 0;
    // Created afresh (an existing file is emptied), never through a link.
    int fd = qk::createPrivateFile(name.getText(), qk::PrivateOpen::replace);
    if (fd < 0)
        return 0;
    // On success the stream owns the descriptor; on failure the descriptor is still this
    // function's to close.
    file_ = fdopen(fd, "w");
    if (!file_) {
        ::close(fd);
        return 0;
    }
    // The length was checked against sizeof path_ above, so the copy fits.
    std::strcpy(path_, name.getText());
    minLevel_ = level;
    return 1;
}

void CLogFile::write(unsigned short level, const char *text) {
    // With minLevel_ 2, write(1, ...) is dropped and write(3, ...) is written.
    if (!file_ || level == 0 || level < minLevel_ || !text)
        return;
    // Text mode: every line feed is written as CR LF.
    for (const char *p = text; *p;) {
        // "a\nb" is written as "a", CR LF, "b". When text ends in a line feed, p lands on the NUL
        // and the loop ends.
        const char *lf = std::strchr(p, '\n');
        size_t n = lf ? static_cast<size_t>(lf - p) : std::strlen(p);
        fwrite(p, 1, n, file_);
        if (!lf)
            break;
        fwrite("\r\n", 1, 2, file_);
        p = lf + 1;
    }
    if (!batched_)
        fflush(file_);
}

void CLogFile::batch(bool on) {
    batched_ = on;
    if (!on && file_)
        fflush(file_);
}

// The level is tested before formatting, so dropped messages are never built; a formatting failure
// drops the message silently.
void CLogFile::vprint(unsigned short level, const char *fmt, va_list args) {
    if (!file_ || level == 0 || level < minLevel_)
        return;
    CStrBuf text;
    if (text.vformat(fmt, args))
        write(level, text.getText());
}

// Safe to call repeatedly: the destructor calls it, and a closed log can be opened again.
void CLogFile::close() {
    if (file_) {
        fclose(file_);
        file_ = nullptr;
        path_[0] = '\0';
    }
}

// Logging is enabled only when "Log Path" is a non-empty string and "Logging Level" is a non-zero
// DWORD; otherwise folder_ and level_ stay as initialized.
CErrorLog::CErrorLog(const char *module) {
    if (module)
        std::snprintf(module_, sizeof module_, "%s", module);
    CRegistryKey key(HKEY_LOCAL_MACHINE, kXmlLineKey);
    CStrBuf logPath;
    DWORD level = 0;
    if (key.readString("Log Path", logPath) && logPath.length() > 0 &&
        key.readDword("Logging Level", &level) && level != 0) {
        // The folder, a separator and the NUL must fit the field; a longer
        // path switches logging off rather than being cut.
        if (static_cast<size_t>(logPath.length()) + 2 <= kFolderSize) {
            std::strcpy(folder_, logPath.getText());
            addTrailingSlash(folder_);
            // A DWORD above INT_MAX is clamped so that it cannot become a negative level.
            level_ = level > INT_MAX ? INT_MAX : static_cast<int>(level);
        }
    }
    key.close();
}

int CErrorLog::print(const char *fmt, ...) {
    // Level 0 means logging is off, and print still reports success.
    if (level_ == 0)
        return 1;
    if (!opened_) {
        // Levels beyond the 16-bit minimum level are clamped, not wrapped.
        unsigned short minLevel = level_ > 0xFFFF ? 0xFFFF : static_cast<unsigned short>(level_);
        // If open fails, opened_ stays unset, so the next print tries again.
        if (!isOpen() && !open(minLevel, folder_, module_, nullptr))
            return 0;
        opened_ = 1;
        CStrBuf header;
        if (header.format("[IKR (%s) Error Log]\n", module_))
            write(1, header.getText());
    }
    va_list args;
    va_start(args, fmt);
    vprint(1, fmt, args);
    va_end(args);
    return 1;
}
