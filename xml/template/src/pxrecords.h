// Helpers of the generator and the merger for the print engine's records:
// texts into fixed fields, option values, the summary information, and the
// engine's error text of a job.
#pragma once

#include "printengine/pxapi.h"

#include <cstring>
#include <string>

namespace pe {

// Copies text into a fixed field when it fits with its NUL; false (field
// untouched) otherwise.
template <size_t N> bool putText(char (&field)[N], const char *text) {
    size_t n = std::strlen(text);
    if (n >= N)
        return false;
    std::memcpy(field, text, n + 1);
    return true;
}

// Copies at most max bytes of text and a NUL (max below N).
template <size_t N> void putTextCut(char (&field)[N], const char *text, size_t max = N - 1) {
    size_t n = ::strnlen(text, max < N ? max : N - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// A zeroed record with its size word.
template <class T> T newRecord() {
    T r;
    std::memset(&r, 0, sizeof r);
    r.structSize = sizeof(T);
    return r;
}

PXValueInfo longValue(int32_t v);
PXValueInfo shortValue(int16_t v);
PXValueInfo textValue(const char *text); // cut to 255 bytes

// Reads the job's summary, writes the title (at most 127 bytes) and the
// comments (at most 511) that are not empty, and sets it again. The results
// of both calls in *got and *set.
void writeSummary(int16_t job, const char *title, const char *comments, BOOL *got, BOOL *set);

// The engine's error text of a job (0: the engine's last error); false when
// it cannot be had.
bool engineErrorText(int16_t job, std::string &text);

// A job number that names a job: not 0 and not the binding's -1.
inline bool validJob(int16_t job) { return job != 0 && job != -1; }

} // namespace pe
