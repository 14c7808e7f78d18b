/*
 * Polls every three seconds whether the worker still runs and whether the parent process still
 * exists. It stops the worker when the parent is gone.
 */
#include "cparentmonitor.h"

#include "cworkerlog.h"
#include "cworkerthread.h"

#include "qkwin/clock.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

bool CParentMonitor::isProcessAlive(uint32_t processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    // ERROR_INVALID_PARAMETER means there is no such process id. Access denied and other failures
    // count as alive.
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    // Ended but not yet reaped by its own parent: gone as well.
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return !ended;
}

int CParentMonitor::run() {
    getWorkerLog().write("Monitor thread starts");
    for (;;) {
        if (!m_worker->isAlive()) {
            getWorkerLog().write("Monitor thread exits");
            // Both exits return 200, which main treats as success.
            return 200;
        }
        if (!isProcessAlive(m_parentId)) {
            getWorkerLog().write("Monitor is stopping the Worker");
            m_worker->stop();
            getWorkerLog().write("Monitor thread exits");
            return 200;
        }
        Sleep(3000);
    }
}
