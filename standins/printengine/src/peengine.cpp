/*
 * Keeps the engine-wide state behind one lazily made singleton: open jobs keyed by a 16-bit
 * number, the last error of each job and of the engine, and texts handed out under numeric handles
 * until they are taken back. Job numbers reuse the smallest free value, while text handles come
 * from a rising counter that skips 0 and handles still held. Failures and delays are driven by
 * QK_PE_FAIL and QK_PE_DELAY. A spec names one function, with an optional number after a colon.
 */
#include "peengine.h"

#include "qkwin/clock.h"

#include <cstdlib>
#include <cstring>

namespace qvpe {

namespace {

// "<function>[:<n>]" or "<function>:<ms>": true when the name matches; the
// number after ':' (or fallback) in *number.
bool matches(const char *spec, const char *function, long fallback, long *number) {
    if (spec == nullptr)
        return false;
    // The name part runs up to the first colon, or is the whole spec. For "Close:3" and function
    // "Close", n is 5, the names match and *number becomes 3.
    const char *colon = std::strchr(spec, ':');
    size_t n = colon != nullptr ? static_cast<size_t>(colon - spec) : std::strlen(spec);
    if (n != std::strlen(function) || std::strncmp(spec, function, n) != 0)
        return false;
    *number = fallback;
    if (colon != nullptr) {
        char *end = nullptr;
        long v = std::strtol(colon + 1, &end, 10);
        // Only a non-empty, fully numeric, non-negative suffix replaces the fallback, so "Close:"
        // or "Close:x" keeps it.
        if (end != colon + 1 && *end == '\0' && v >= 0)
            *number = v;
    }
    return true;
}

} // namespace

Engine &Engine::instance() {
    static Engine *e = new Engine;
    return *e;
}

Job &Engine::job(int16_t number) {
    auto it = jobs_.find(number);
    if (it == jobs_.end())
        throw error(kErrBadJob);
    return *it->second;
}

int16_t Engine::addJob(std::unique_ptr<Job> job) {
    // The map iterates in ascending key order, so the scan stops at the first gap: with jobs 1, 2
    // and 4 the new number is 3.
    int16_t number = 1;
    for (const auto &entry : jobs_) {
        if (entry.first != number)
            break;
        if (number == INT16_MAX)
            throw error(kErrLimit, "too many print jobs");
        ++number;
    }
    jobs_[number] = std::move(job);
    // The new job starts with no recorded error.
    jobErrors_.erase(number);
    return number;
}

void Engine::closeJob(int16_t number) {
    // Throws kErrBadJob for an unknown number before anything is erased.
    job(number);
    jobs_.erase(number);
    jobErrors_.erase(number);
}

void Engine::dropAll() {
    jobs_.clear();
    jobErrors_.clear();
    texts_.clear();
    logonGiven = false;
}

const LastError &Engine::errorOf(int16_t number) {
    if (number == 0)
        return engineError;
    job(number);
    // A job that never failed gets a default entry here, with code 0 and no text.
    return jobErrors_[number];
}

void Engine::handOut(const std::string &text, PXHANDLE *handle, int16_t *length) {
    if (handle == nullptr || length == nullptr)
        throw error(kErrBadArgument, "no place for the text");
    if (text.size() > kMaxText)
        throw error(kErrLimit, "text too long");
    if (texts_.size() >= 65536)
        throw error(kErrLimit, "too many texts handed out");
    // Skips 0 and any handle still held, so two live texts never share a handle.
    while (nextText_ == 0 || texts_.count(nextText_) != 0)
        ++nextText_;
    texts_[nextText_] = text;
    *handle = nextText_++;
    *length = static_cast<int16_t>(text.size() + 1);
}

std::string Engine::takeText(PXHANDLE handle) {
    auto it = texts_.find(handle);
    if (it == texts_.end())
        throw error(kErrNoText);
    // The entry is moved out and erased, so each handle can be taken once; a second take throws
    // kErrNoText.
    std::string text = std::move(it->second);
    texts_.erase(it);
    return text;
}

void Engine::fail(int16_t job, const PEError &err) {
    LastError e{err.code, err.what()};
    // The engine error is always overwritten; the job copy is kept only while that job is open.
    if (job != 0 && jobs_.count(job) != 0)
        jobErrors_[job] = e;
    engineError = e;
}

void Engine::injectFailure(const char *function) {
    const char *spec = std::getenv("QK_PE_FAIL");
    std::string current = spec != nullptr ? spec : "";
    // Any change in the variable restarts every call count.
    if (current != failSpec_) {
        failSpec_ = current;
        calls_.clear();
    }
    long nth = 0;
    // Only matching calls are counted. The fallback 1 fails the first call, and "Open:3" fails
    // only the third, since the counter keeps rising past it. With "Open:0" the count never equals
    // 0, so no call fails.
    if (matches(spec, function, 1, &nth) && ++calls_[function] == nth)
        throw PEError(kErrInjected, std::string("Injected failure of ") + function + ".");
}

void Engine::injectDelay(const char *function) {
    long ms = 0;
    // The fallback is 0, so a spec without a number never sleeps.
    if (matches(std::getenv("QK_PE_DELAY"), function, 0, &ms) && ms > 0)
        Sleep(static_cast<DWORD>(ms));
}

} // namespace qvpe
