// Text helpers of the connector: list splitting, name parts, the company
// tokens of the table-definition file, the checks of texts that go into the
// ERP's files.
#pragma once

#include "sstring.h"

#include <vector>

using KnTextList = std::vector<SAnsiString>;

// Splits the text at every occurrence of the separator, trimming each piece;
// empty pieces are kept, but an empty rest ends the list ("a," gives "a").
// False only when memory runs out.
bool SplitText(KnTextList &out, const char *text, const char *separator);
// The text without white space at either end (null gives "").
SAnsiString TrimmedText(const char *text);
// The part before the first "." or, without one, the whole text.
bool TablePart(const char *text, SAnsiString &out);
// A company token of the table-definition file: "*" as it is, a decimal
// number (optional sign) as "%03d"; false for anything else (dropped).
bool NormaliseCompany(const SAnsiString &token, SAnsiString &out);

// A text the ERP's files take as one field: not empty, no blank or control
// character, none of the extra characters.
bool IsPlainErpText(const SAnsiString &text, const char *alsoRefused = "");
// A user name usable in a file name: a plain ERP text without a path
// separator, and not "." or "..".
bool IsPlainUserName(const SAnsiString &text);
// The form of a user name that the ERP runtime uses in file names: lower
// case, at most 8 characters.
SAnsiString ErpFileUserName(const SAnsiString &user);
