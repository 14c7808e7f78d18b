// Connections of the request service: the connection thread, the protocol
// table and its handlers, and the reply callback of the request libraries.
#pragma once

#include "vhcall.h"
#include "workerdata.h"

// Thread entry of one accepted connection; closes the socket at its end. The
// watch (when given) counts what arrives and lets the listener close the
// connection while its request is still arriving, or end it when the service
// stops. greeted: the listener sent "Connection OK" already.
void SocketConnector(int socket, ConnectionWatch *watch = nullptr, bool greeted = false);

// Receives the tag and runs its protocol.
void HandleRequest(WorkerData &connection);
void TestConnectionProtocol(WorkerData &connection, const char *tag);
void ValeHarborProtocol(WorkerData &connection, const char *tag);

// The reply callback handed to request functions.
int ReturnResponse(VHWorkerData &context, const char *filePath, const ParamP &list, int status,
                   ret_error_handling kind);
