// The database-profile dialogs: the profile dialog (13440) edits the rows of
// an ERP database profile (server; software environment; companies) and opens
// or saves profiles by name through the profile-name dialog (13460).
#pragma once

#include "sstring.h"

struct CKPProfileDialogData {
    SAnsiString first;  // server
    SAnsiString second; // software environment
    SAnsiString third;  // company selection: "*" or numbers separated by commas
    SAnsiString profileName;
};

struct CKPProfileNameDialogData {
    enum Mode { Open = 0, Save = 1 };
    int mode = Open;
    SAnsiString directory; // "Path Database Profiles"
    SAnsiString extension = ".dbp";
    SAnsiString name;
};

// 1 (OK: data.profileName is the final name), 2 (Cancel) or -1.
int runProfileDialog(CKPProfileDialogData &data);
// 1 (OK: data.name is the chosen name), 2 or -1.
int runProfileNameDialog(CKPProfileNameDialogData &data);

// Empty, "*", or whole base-10 numbers separated by commas.
bool isValidCompanySelection(const char *text);
