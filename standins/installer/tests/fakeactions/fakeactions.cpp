// Actions of the runner's tests, in a library named like the custom-action
// library: each writes what it saw to the log.
#include "qkwin/filesys.h"
#include "qkwin/msi.h"

#include <string>

#define FAKE_ACTION extern "C" __attribute__((visibility("default")))

namespace {

std::string property(MSIHANDLE h, const char *name) {
    char buffer[1024];
    DWORD n = sizeof buffer;
    return MsiGetPropertyA(h, name, buffer, &n) == ERROR_SUCCESS ? std::string(buffer) : std::string();
}

void say(MSIHANDLE h, const std::string &text) {
    MSIHANDLE r = MsiCreateRecord(1);
    MsiRecordSetStringA(r, 0, "[1]");
    MsiRecordSetStringA(r, 1, text.c_str());
    MsiProcessMessage(h, INSTALLMESSAGE_INFO, r);
    MsiCloseHandle(r);
}

} // namespace

// Logs its phase, CustomActionData and temporary folder.
FAKE_ACTION UINT Report(MSIHANDLE h) {
    const char *phase = MsiGetMode(h, MSIRUNMODE_ROLLBACK)    ? "rollback"
                        : MsiGetMode(h, MSIRUNMODE_COMMIT)    ? "commit"
                        : MsiGetMode(h, MSIRUNMODE_SCHEDULED) ? "deferred"
                                                              : "immediate";
    char temp[1024];
    GetTempPathA(sizeof temp, temp);
    say(h, std::string("report ") + phase + " data=" + property(h, "CustomActionData") + " temp=" + temp);
    return ERROR_SUCCESS;
}

// Sets the property that a deferred action named "Later" receives.
FAKE_ACTION UINT Prepare(MSIHANDLE h) {
    MsiSetPropertyA(h, "Later", "payload");
    return ERROR_SUCCESS;
}

FAKE_ACTION UINT Fail(MSIHANDLE) { return ERROR_INSTALL_FAILURE; }

// Runs the action named by the property "Next" through the installer.
FAKE_ACTION UINT Chain(MSIHANDLE h) { return MsiDoActionA(h, property(h, "Next").c_str()); }
