// The call interface between the service and a request library: the
// library's exports, called by name, and the reply callback the service hands
// to the request function.
#pragma once

#include "vhparam.h"

class VHWorkerData;

// The kind of a reply.
enum ret_error_handling {
    ret_normal_reply = 1, // a normal reply
    ret_error_reply = 2,  // an error reply, also written to the event log
};

// The reply callback: sends the reply block (the file at filePath, NULL for
// none; the status; the elements of list) to the client of context. Returns
// 0, or -1 when the reply could not be sent.
typedef int (*PReturnResponse)(VHWorkerData &context, const char *filePath, const ParamP &list, int status,
                               ret_error_handling kind);

// A request function, exported by the name the client gives: answers through
// reply (normally once) and returns 0, or -1 when the reply could not be sent.
// fileName is the received file ("" when the request carried none).
typedef int (*PRequestFunction)(VHWorkerData *context, const char *fileName, ParamP *parameters,
                                PReturnResponse reply);

// Optional export "getDLLPath": writes a folder (up to 1023 bytes) that the
// service adds to its library search.
typedef int (*PGetDLLPath)(char *folder);

// Export "getFilename", required when a request carries a file: writes the
// path for the file to receive (up to 1023 bytes). Results:
enum {
    kGetFilenameOk = 0,      // go on
    kGetFilenameFailed = -1, // the service raises "Cannot open file name on server"
    kGetFilenameText = -2,   // -2 or -3: the buffer holds an error text, which the service raises
    kGetFilenameText3 = -3,
};
typedef int (*PGetFilename)(char *name);
