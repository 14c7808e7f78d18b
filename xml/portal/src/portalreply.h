// What the portal makes of a worker's answer: the reply checked against the
// request it answers and its fields taken out, or the status of an error
// reply; the titles of a list reply split; result texts copied into callers'
// buffers. Nothing here touches a pipe, so every piece also runs on bytes
// from anywhere (the fuzz target of the reply reader).
#pragma once

#include "kgapi.h"

#include <cstddef>
#include <cstdint>

// True for the worker codes an error reply may carry through to the caller.
bool isPassedThroughWorkerCode(unsigned int code);

// One parsed answer. Texts point into the message, which must outlive them.
struct PortalReply {
    // KG_SUCCESS for the expected reply whose fields parse; a passed-through
    // worker code for an error reply; KG_INVALID_REPLY otherwise.
    PortalStatus status = KG_INVALID_REPLY;
    // Text fields of the reply in order ("" for a null field).
    const char *texts[2] = {"", ""};
    // 32-bit fields (has-admin-rights: logon and administrator flags; 0 for a null field).
    int32_t numbers[2] = {0, 0};
    // The title count of a list reply.
    uint16_t count = 0;
    // An error reply's own text; null when it has none that parses.
    const char *errorText = nullptr;
};

// Parses the message as the answer to request (a PipeRequest code). A
// normal reply must have the code request + 1, version 101 and the reply's
// field count, and fields of the reply's kinds; any other message with
// version 101 is an error reply. A message of another version is invalid.
PortalStatus parseReply(uint16_t request, const unsigned char *message, size_t length, PortalReply &reply);

// Splits a list reply's titles at every "\n", skipping empty pieces, into a
// new array of count new titles (malloc; freed with freeTitles). KG_BAD_ARGUMENTS
// when the number of pieces is not count, KG_NO_MEMORY when memory runs out
// (nothing then kept). An empty list gives a NULL array.
PortalStatus splitTitles(const char *text, uint16_t count, char ***titles);
void freeTitles(char **titles, uint16_t count);

// Copies text into buffer cut to size - 1 bytes and a NUL; true when it fit
// whole. Nothing is written to a NULL buffer or size 0 (false).
bool copyCut(const char *text, char *buffer, size_t size);
