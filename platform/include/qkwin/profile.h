// Private profile (INI) files: sections of "key=value" lines. Section and key
// names compare without regard to ASCII case; blanks around names and values
// are dropped, and a value enclosed in matching double or single quotes loses
// them. Lines starting with ';' are comments. A file name without '/' or '\'
// is in the Windows folder (qkwin/sysdirs.h). Files are read with either line
// end and a UTF-8 byte-order mark at the start is no part of the text; they
// are written with "\r\n" (and the mark where the file had one). A write
// replaces the whole file through qk::rewriteFile (keeping the owner, group,
// mode, ACLs and extended attributes of the file it replaces; 0600 for a new
// file). A file larger than 16 MiB reads as missing.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

#include <string>
#include <string_view>
#include <vector>

extern "C" {
// The value, or lpDefault (trailing blanks dropped; NULL reads ""). A NULL
// section lists the section names, a NULL key the keys of the section: each
// name ends in a NUL and one more NUL ends the list. Returns the characters
// copied without the final NUL. A value cut to fit returns nSize - 1; a list
// cut to fit ends in two NULs and returns nSize - 2.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);

// The value read as a number: decimal, or hex after "0x", a leading '-'
// negating it, digits up to the first other character (none: 0). nDefault
// when the key is missing.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

// The lines of a section (the first one of the name) other than comments and
// blank ones, "key=value" (names and values trimmed; a line without '=' as it
// is), as a list; cut to fit it returns nSize - 2 (callers grow their buffer
// on that). A missing file gives an empty list with ERROR_FILE_NOT_FOUND; a
// NULL section or file ERROR_INVALID_PARAMETER.
DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
DWORD GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize, LPCSTR lpFileName);

// Sets a key (replacing its line, or adding it after the section's last line,
// or with a new section at the end of the file); a NULL value removes the key,
// a NULL key the whole section. A missing file is created. What is written
// reads back as it was: a value with a blank at either end or enclosed in
// matching quotes is written in one more pair of quotes, and a name that would
// read back as another (a line end anywhere, blanks at its ends, a ']' in a
// section, a '=', a leading '[' or ';' in a key) is refused with
// ERROR_INVALID_DATA, the file unchanged. FALSE with the last error when the
// file cannot be written (ERROR_INVALID_PARAMETER without a section name).
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
}

namespace qk {
// The entries of a section of a profile's text, as GetPrivateProfileSectionA
// lists them from a file: for reading the one text that was checked.
std::vector<std::string> profileSection(std::string_view text, const char *section);
} // namespace qk
