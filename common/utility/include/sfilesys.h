// File-system operations: existence and type tests, creation of one folder or
// of a whole folder path, uniquely named files and folders, removal and
// listing, and path composition and splitting. Every failure throws
// SFileSysException.
//
// Paths use '/'; a '\' written by a caller is accepted as a separator. Removal
// never follows a symbolic link, and a listing lists a dangling link instead
// of failing on it.
#pragma once

#include "piarray.h"
#include "sstring.h"

#include <cstdint>

class SFileSysException {
  public:
    // Coarse class of the system error (values as stored; 3 and 5 unused).
    enum Reason {
        OutOfMemory = 0,
        NotFound = 1,
        InvalidArgument = 2,
        AccessDenied = 4,
        Other = 6,
    };

    SFileSysException(int code, int reason, const SAnsiString &fileName, const SAnsiString &reasonText,
                      const SAnsiString &secondFileName, const SAnsiString &operation);
    // The message of the code: %1 the file name, %2 the reason text; for the
    // two-file codes 5 and 13 %2 is the second file name and %3 the reason.
    virtual SAnsiString getMessage() const;
    // The message, ", " and the operation name.
    virtual SAnsiString getDescription() const;
    virtual ~SFileSysException() = default;

    int getCode() const noexcept { return m_code; }
    int getReason() const noexcept { return m_reason; }
    const SAnsiString &getFileName() const noexcept { return m_fileName; }
    const SAnsiString &getSecondFileName() const noexcept { return m_secondFileName; }
    const SAnsiString &getReasonText() const noexcept { return m_reasonText; }
    const SAnsiString &getOperation() const noexcept { return m_operation; }

  private:
    int32_t m_code;
    SAnsiString m_reasonText;
    SAnsiString m_fileName;
    SAnsiString m_secondFileName;
    SAnsiString m_operation;
    int32_t m_reason;
};

// One entry of a directory listing.
struct FileProp {
    SAnsiString name; // without its folder
    int32_t isDir;    // 1 for a folder
    int32_t size;     // bytes (at most 0x7FFFFFFF)
};

class SFileSys {
  public:
    // Whether the path names something that exists (one trailing separator
    // is ignored; a dangling link does not exist).
    static bool exists(SAnsiString path);
    // Creates one folder (0700) unless the path exists.
    static void makeDirectory(const SAnsiString &path);
    // Creates every missing folder of the path. The part before the first
    // separator is never created (for a relative path a/b only a/b is).
    static void makeDirectories(const SAnsiString &path);

    // The path of a new name in directory: base, process id, milliseconds
    // since 1997 and a counter in lower-case hexadecimal, then the extension.
    // With create the file is made (exclusively; owner read and write under
    // SFile::PermDefault), the directory first when missing.
    static SAnsiString getUniqueFilename(const SAnsiString &directory, const SAnsiString &base,
                                         const SAnsiString &extension, bool create, int permissions);
    // As above; with asDirectory a folder (0700) is made and its path ends in '/'.
    static SAnsiString getUniqueFilenameHelper(const SAnsiString &directory, const SAnsiString &base,
                                               const SAnsiString &extension, bool create, int permissions,
                                               bool asDirectory);

    // Type tests; each throws code 2 when the path does not exist.
    static bool isDir(const SAnsiString &path);
    static bool isFile(const SAnsiString &path);
    static bool isDrive(const SAnsiString &path);

    // Removes a file, a link (never its target) or an empty folder; a
    // missing path is left alone.
    static void remove(const SAnsiString &path);
    // Appends the entries of directory that match pattern (which may start
    // with a sub-folder: "sub/*.dbp"); "." and ".." are skipped.
    static void listing(const SAnsiString &directory, const SAnsiString &pattern, PIArray<FileProp> &output);

    // drive (as "d:"), directory (a '/' added unless it ends in a separator),
    // file name and extension (a '.' added when it has none); each may be null.
    static SAnsiString makePath(const char *drive, const char *directory, const char *fileName,
                                const char *extension);
    // Splits a path into folder (ending in its separator), file name and
    // extension (from the last '.'). An output whose part is empty keeps its
    // value.
    static void splitPath(const SAnsiString &path, SAnsiString &folder, SAnsiString &fileName,
                          SAnsiString &extension);
    // The four parts into caller buffers of the given sizes (a null buffer is
    // skipped; a part is cut to fit). Paths have no drive here: the drive
    // part is always empty.
    static void splitPathChars(const char *path, char *drive, size_t driveSize, char *directory,
                               size_t directorySize, char *fileName, size_t fileNameSize, char *extension,
                               size_t extensionSize);
    // Removes one trailing separator ('/' or '\') from a path of at least two
    // characters; with style '\' not after a ':' (a drive root keeps it).
    static void removeTrailingSeparator(SAnsiString &path, char style);
    // Removes the first character of a string of at least two when it is c.
    static void removeLeadingChar(SAnsiString &text, char c);

    static int errnoReason(int err) noexcept;
    static int win32Reason(unsigned long error) noexcept;
};
