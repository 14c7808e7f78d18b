// The process-wide state of the print-engine stand-in: the open count, the
// jobs, the texts handed out, the last errors, and the failures and delays
// that tests inject through the environment.
#pragma once

#include "pemodel.h"

#include "printengine/pxapi.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace qvpe {

struct LastError {
    int16_t code = 0;
    std::string text;
};

class Engine {
  public:
    // Made on first use, never destroyed: nothing runs at load or unload.
    static Engine &instance();

    std::mutex lock;
    int opens = 0;
    bool logonGiven = false;
    LastError engineError;

    Job &job(int16_t number);
    // A number for a new job (the smallest free one); 512 when none is left.
    int16_t addJob(std::unique_ptr<Job> job);
    void closeJob(int16_t number);
    // Closing the engine drops every job and text.
    void dropAll();
    const LastError &errorOf(int16_t number);

    // Hands a text out: its handle and length with the NUL.
    void handOut(const std::string &text, PXHANDLE *handle, int16_t *length);
    // Takes a text back (511 for an unknown handle).
    std::string takeText(PXHANDLE handle);

    // Records a failure in the job (when it exists) and as the engine's.
    void fail(int16_t job, const PEError &error);

    // QK_PE_FAIL: throws 599 when this call of the function is the one to fail.
    void injectFailure(const char *function);
    // QK_PE_DELAY: sleeps when the function is the one to delay (call
    // without holding the lock).
    static void injectDelay(const char *function);

  private:
    Engine() = default;
    std::map<int16_t, std::unique_ptr<Job>> jobs_;
    std::map<int16_t, LastError> jobErrors_;
    std::map<PXHANDLE, std::string> texts_;
    PXHANDLE nextText_ = 1;
    std::string failSpec_;
    std::map<std::string, int> calls_;
};

// Runs one call under the engine's lock: the injected delay and failure, the
// open engine, then body(engine); a failure answers `failure` and is recorded.
template <class R, class Body> R engineCall(const char *function, int16_t job, R failure, Body &&body) {
    Engine::injectDelay(function);
    Engine &e = Engine::instance();
    std::lock_guard<std::mutex> hold(e.lock);
    try {
        e.injectFailure(function);
        if (e.opens == 0)
            throw error(kErrNotOpen);
        return body(e);
    } catch (const PEError &err) {
        e.fail(job, err);
    } catch (const std::bad_alloc &) {
        e.fail(job, error(kErrLimit, "out of memory"));
    } catch (...) {
        e.fail(job, error(kErrBadArgument, "internal error"));
    }
    return failure;
}

} // namespace qvpe
