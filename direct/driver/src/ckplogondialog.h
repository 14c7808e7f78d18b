// The logon dialog (13400): the user completes or corrects the logon
// information before the driver logs on.
#pragma once

#include "ckplogoninfo.h"

struct CKPLogonDialogData {
    bool advanced = false; // the advanced part is shown
    CKPLogonInfo info;
};

// 1 (OK: data.info holds the edited information), 2 (Cancel) or -1.
int runLogonDialog(CKPLogonDialogData &data);

// Empty, or whole base-10 numbers separated by commas.
bool isValidCompanyList(const char *text);
