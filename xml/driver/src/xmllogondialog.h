// The logon of the XML report driver (SQLLogOnSQLServerVer16) and its logon
// dialog (resource 101): server, user, password and database; OK is enabled
// only while the server and the database are not empty.
#pragma once

#include "qkengine/sqldriver.h"

// The dialog's data: four texts of at most 254 characters.
struct LogonDialogData {
    char server[255];
    char user[255];
    char password[255];
    char database[255];
};

// Runs the dialog on the data: 1 (OK; the data holds the four texts), 2
// (Cancel), or -1 when no dialog can be shown.
int runLogonDialog(LogonDialogData &data);

// The logon: a connection from the logon strings, silently with the no-dialog
// flag; else a complete logon is tried first and the dialog asked until a
// logon succeeds (each failure shown in a message box) or it is cancelled
// (6; so is a dialog that cannot be shown). 0 with the handle, 2 when no
// connection can be made, or the failed logon's result.
SQLResult logOnXmlServer(SQLLogonRecord *info, SQLServerHandle *handle, char *password, uint16_t noDialog,
                         char *errorText);
