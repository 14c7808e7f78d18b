// Files, folders, log-free helpers and name escaping of the XML line.
//
// Temporary files and folders are created exclusively (O_CREAT|O_EXCL, mode
// 0600; folders 0700) with a random four-digit number in the name; removal of
// a folder tree never follows a symbolic link.
#pragma once

#include <cstddef>

class CStrBuf;

// The system's message of the last error and its code: "%s (0x%x)"; "" when
// there is no message or the buffer is shorter than the message plus 14.
char *getLastErrorText(char *buffer, size_t size);
// A random number from 0 to 32767 (the run-time library's range), from the
// system's random source.
int randomDraw();
int fileReadable(const char *path);
int fileExists(const char *path);
// folder NULL: the system's temporary folder; a given folder ends with '/'.
// Names "%s%s%04d%s" (folder, prefix, number, extension), at most 50 tries.
int createTempFile(const char *folder, const char *prefix, const char *ext, CStrBuf &path);
int createTempDir(const char *folder, const char *prefix, CStrBuf &path);
// 0 when the folder was removed, -1 otherwise.
int removeDirTree(const char *folder);
// Appends '/' unless path ends with '/' or '\'; path must have room for it.
char *addTrailingSlash(char *path);
// The folder from which a deliverable of the XML line loads its sibling
// libraries: the setting "Load Path" ('/' appended unless it ends in '/' or
// '\'), else the folder of the deliverable that carries this library. 0 with
// an empty folder when neither is known.
int getLoadPathFolder(CStrBuf &folder);

// Escape tables: triples of a character and its two-letter code.
inline constexpr const char *kObjectNameEscapes = "#PS.DT`AG[OB]CB!EM";
inline constexpr const char *kFileNameEscapes = "#PS/FS\\BS:CO*AS?QM\"DQ<LT>GT|VP";
// Writes src with each listed character as '#' and its code; 1 when all of it
// fit in size bytes (3 x length + 1 always does), 0 otherwise (output cut,
// always terminated unless dst is NULL or size 0). The size is 16-bit: a
// larger one counts as 65535.
int escapeChars(const char *src, char *dst, size_t size, const char *table);
int escapeObjectName(const char *src, char *dst, size_t size);
int escapeFileName(const char *src, char *dst, size_t size);
