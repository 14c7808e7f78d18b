// A service for the service tests. The first argument names its behaviour:
//   (none)      reports running, accepts stop, stops on the stop control
//   nostop      reports running without accepting stop, then ends after 30 s
//   nodispatch  never reaches the dispatcher: sleeps 60 s
//   failstart   stops while starting with the service-specific exit code 7
//   crashstart  ends while starting without reporting stopped
//   linger      as none, but once it reported stopped its process ends only
//               when $QK_ROOT/release exists (at most 30 s later)
//   slowexit    as none, but once its dispatcher returned it writes
//               $QK_ROOT/returned and ends only when $QK_ROOT/release exists
//               (at most 30 s later), as an exit that takes its time
// It prints the marks the tests look for on standard output, which the
// manager appends to the service's log: "mark=<$QK_TEST_MARK>",
// "start-variable=<set|unset>" inside the service, "dispatcher error N".
#include "qkwin/event.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"
#include "qkwin/service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string g_mode;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void awaitRelease() {
    for (int i = 0;
         i < 3000 && ::access((std::string(std::getenv("QK_ROOT")) + "/release").c_str(), F_OK) != 0; ++i)
        ::usleep(10000);
}

void report(DWORD state, DWORD accepted) {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
    SetServiceStatus(g_status, &s);
}

void handler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING, 0);
        SetEvent(g_stop);
    }
}

void serviceMain(DWORD, LPSTR *argv) {
    std::printf("start-variable=%s\n", std::getenv("QK_SERVICE_START") ? "set" : "unset");
    std::fflush(stdout);
    g_status = RegisterServiceCtrlHandlerA(argv[0], handler);
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_mode == "failstart") {
        SERVICE_STATUS s{
            SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 7, 0, 0};
        SetServiceStatus(g_status, &s);
        return;
    }
    if (g_mode == "crashstart") {
        report(SERVICE_START_PENDING, 0);
        std::_Exit(3);
    }
    if (g_mode == "nostop") {
        report(SERVICE_RUNNING, 0);
        WaitForSingleObject(g_stop, 30000);
    } else {
        report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
        WaitForSingleObject(g_stop, INFINITE);
    }
    CloseHandle(g_stop);
    report(SERVICE_STOPPED, 0);
    if (g_mode == "linger")
        awaitRelease();
}

} // namespace

int main(int argc, char **argv) {
    g_mode = argc > 1 ? argv[1] : "";
    const char *mark = std::getenv("QK_TEST_MARK");
    std::printf("mark=%s\n", mark ? mark : "");
    std::fflush(stdout);
    if (g_mode == "nodispatch") {
        ::sleep(60);
        return 0;
    }
    char name[] = "ignored";
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        std::printf("dispatcher error %u\n", GetLastError());
        return 2;
    }
    if (g_mode == "slowexit") {
        if (FILE *f = std::fopen((std::string(std::getenv("QK_ROOT")) + "/returned").c_str(), "w"))
            std::fclose(f);
        awaitRelease();
    }
    return 0;
}
