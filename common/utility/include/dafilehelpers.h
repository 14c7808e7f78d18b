// Small helpers of the direct-access line: file and profile names, ERP table
// names with a company number, qualified column names, unique temporary
// files, removal, heap copies of texts, and the initial link-path entry.
// Name functions answer false only when memory runs out (or, for file names,
// when the name is unusable).
#pragma once

#include "sstring.h"

#include <cstdint>

// The company number of a table name that has none.
constexpr uint32_t kNoCompany = 0xFFFFFFFF;

// out = directory, a '/' unless it is empty or ends in a separator, the
// name, and the extension unless the name's own extension (after its last
// '.') already equals it. False for an empty name.
bool MakeFileName(const char *directory, const char *name, const char *extension, SAnsiString &out);
// MakeFileName with ".dbp". The profile name must be a plain name: false for
// one with a separator of either kind, and for "." or "..".
bool MakeProfileFileName(const char *directory, const char *name, SAnsiString &out);

// out = the text after the first ".", or the whole text without one.
bool StripTableQualifier(const char *qualified, SAnsiString &out);
// out = table, ".", column (a null column adds nothing).
bool QualifyColumnName(const char *table, const char *column, SAnsiString &out);
// Splits name[company]: company is decimal digits only, at most 0xFFFFFFFE,
// and "]" ends the text. Otherwise name = the whole text and company =
// kNoCompany.
bool SplitTableName(const char *fullName, SAnsiString &name, uint32_t &company);
// out = name, then "[", the company in decimal and "]" unless it is kNoCompany.
bool MakeCompanyTableName(SAnsiString &out, const char *name, uint32_t company);

// Whether the path names something that exists.
bool FileExists(const char *path);
// Creates a new empty file with a unique name (prefix null: "erp";
// extension null: ".tmp") in directory, readable and writable by its owner,
// and gives its path; false, with an empty path, when that fails.
bool CreateUniqueTempFile(const char *directory, const char *prefix, const char *extension, SAnsiString &out);
// Removes a file, a link or an empty folder; a null or empty path does
// nothing; errors are ignored.
void RemoveFile(const char *path);
// Removes a folder with everything in it (never following a link), or a
// file; a null or empty path does nothing; errors are ignored.
void RemoveFileTree(const char *path);

// A heap copy of the text (null copied as ""), released with free(); null
// when memory runs out.
char *DuplicateString(const char *text);

// The size of an entry of the table-link path handed to the report engine.
constexpr int kLinkPathEntrySize = 24;
// Sets an entry to its initial state: the 16-bit size 24, then 22 zero bytes.
void InitLinkPathEntry(void *entry);
