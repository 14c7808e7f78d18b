// A file on an operating-system descriptor: open with explicit access,
// creation, permission and share flags, then read, write, seek, length, flush
// and close. Every failure throws SFileException.
//
// The flag values are the library's own (those of the original runtime) and
// are translated to the system's. Share modes are accepted and not enforced;
// the binary bit means nothing here. Descriptors are never inherited by child
// processes. A file opened with Temporary is removed when it is closed.
// Positions are 64-bit inside; the 32-bit results throw (EOVERFLOW) rather
// than wrap for files beyond 2 GB.
#pragma once

#include "sstring.h"

#include <cstdint>

class SFileException {
  public:
    // Coarse class of the system error.
    enum Reason {
        AccessDenied = 0, // EACCES
        NotFound = 1,     // ENOENT
        NotOpened = 2,    // an operation on a file that is not open
        OutOfMemory = 3,  // ENOMEM
        Other = 5,        // any other errno, and a missing access mode
    };

    SFileException(int code, int systemError, const SAnsiString &fileName, int reason,
                   const SAnsiString &reasonText, const SAnsiString &detail = SAnsiString());
    // The message of the code with %1 = file name and %2 = reason text.
    virtual SAnsiString getMessage() const;
    // The message, ":" and the detail.
    virtual SAnsiString getDescription() const;
    virtual ~SFileException() = default;

    int getCode() const noexcept { return m_code; }
    int getErrno() const noexcept { return m_errno; }
    int getReason() const noexcept { return m_reason; }
    const SAnsiString &getFileName() const noexcept { return m_fileName; }
    const SAnsiString &getReasonText() const noexcept { return m_reasonText; }
    const SAnsiString &getDetail() const noexcept { return m_detail; }

  private:
    int32_t m_code;
    SAnsiString m_fileName;
    SAnsiString m_reasonText;
    SAnsiString m_detail;
    int32_t m_reason;
    int32_t m_errno;
};

class SFile {
  public:
    // Open flags, combined with OR.
    static constexpr int ReadOnly = 0;
    static constexpr int WriteOnly = 1;
    static constexpr int ReadWrite = 2;
    static constexpr int Append = 8;
    static constexpr int Create = 0x100;
    static constexpr int Truncate = 0x200;
    static constexpr int Exclusive = 0x400; // with Create: fail when the file exists
    static constexpr int Temporary = 0x40;  // removed when closed
    static constexpr int NoInherit = 0x80;
    static constexpr int Sequential = 0x20;
    static constexpr int Random = 0x10;
    static constexpr int Binary = 0x8000; // added by open

    // Permission bits for a created file. Only the owner's read and write
    // bits take effect: files are never made executable, and group and other
    // bits do not exist on this platform.
    static constexpr int UserAll = 0x1C0;
    static constexpr int UserRead = 0x100;
    static constexpr int UserWrite = 0x80;
    static constexpr int UserExecute = 0x40;
    static constexpr int GroupAll = 0;
    static constexpr int GroupRead = 0;
    static constexpr int GroupWrite = 0;
    static constexpr int GroupExecute = 0;
    static constexpr int OtherAll = 0;
    static constexpr int OtherRead = 0;
    static constexpr int OtherWrite = 0;
    static constexpr int OtherExecute = 0;
    // Asks the callee for its default (a file readable and writable by its owner).
    static constexpr int PermDefault = 0x60000000;

    // Share modes (accepted, not enforced).
    static constexpr int DenyReadWrite = 0x10;
    static constexpr int DenyWrite = 0x20;
    static constexpr int DenyRead = 0x30;
    static constexpr int DenyNone = 0x40;

    // Seek origins.
    static constexpr int SeekBegin = 0;
    static constexpr int SeekCurrent = 1;
    static constexpr int SeekEnd = 2;

    SFile() = default;
    explicit SFile(const SAnsiString &path) : m_path(path) {}
    SFile(const SFile &) = delete;
    SFile &operator=(const SFile &) = delete;
    // Closes an open file; errors are not reported here (call close for that).
    virtual ~SFile();

    // Stores the path, then opens it. Returns the descriptor. A file that is
    // still open is closed first.
    int open(const SAnsiString &path, int flags, int permissions = PermDefault, int share = DenyNone);
    // Opens the stored path.
    int open(int flags, int permissions = PermDefault, int share = DenyNone);

    // Bytes read (0 at the end of the file); a short count is returned as is.
    int read(void *buffer, unsigned int count);
    // Bytes written; a short count is returned as is.
    int write(const void *buffer, unsigned int count);
    // Moves the position; returns the new position.
    int32_t seek(int origin, int32_t offset);
    // The length in bytes; the position is left where it was.
    int32_t getLength();
    // Commits a file opened for writing to disk; a read-only file is left alone.
    void flush();
    // Closes an open file. For a file opened for writing a failed close
    // throws (code 3): the data may not have reached the disk. The file counts
    // as closed either way.
    void close();

    const SAnsiString &getPath() const noexcept { return m_path; }
    // The flags passed to the system (with the binary bit), -1 before the first open.
    int getFlags() const noexcept { return m_flags; }
    int getDescriptor() const noexcept { return m_fd; }
    bool isOpen() const noexcept { return m_opened != 0; }

    // Writes the text in UTF-8, without its terminating zero.
    static void writeString(SFile &file, const SAnsiString &text);

    // The reason kind of an errno value.
    static int errnoReason(int err) noexcept;
    // The system's text of an errno value.
    static SAnsiString errorText(int err);

  private:
    // Throws code with the current errno.
    [[noreturn]] void throwErrno(int code, int err) const;
    [[noreturn]] void throwNotOpened(int code) const;
    // Closes the descriptor and removes a temporary file; returns the close
    // error (0 when none).
    int release() noexcept;

    SAnsiString m_path;
    int32_t m_flags = -1;
    int32_t m_fd = -1;
    int32_t m_opened = 0;
};
