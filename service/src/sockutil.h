// The socket utility module of the request service: plain functions on socket
// handles. Every failure is written to the event log (error event 0x1003 in
// category 2) and the function returns its failure value without raising.
#pragma once

#include <sys/socket.h>

// Option bits.
enum {
    kSockShortHost = 0x01,    // SockTcpConnect: the host text becomes the resolved name cut at its first dot
    kSockRetryRefused = 0x02, // SockDoConnect: a refused connection is retried up to 11 times
    kSockLinger = 0x04,       // SO_LINGER on, 5 seconds
    kSockNoDelay = 0x08,      // TCP_NODELAY
    kSockBlocking = 0x10,     // blocking mode
    kSockNonBlocking = 0x20,  // non-blocking mode
    kSockReuse = 0x40,        // SockTcpListen: SO_REUSEADDR before the bind
};

// Connections the system queues for SockTcpListen's socket (the system caps
// it at its own limit). A burst of clients beyond the queue waits for the
// system's retries or, with a SYN cookie, believes it is connected while the
// service never sees it, so the queue holds a burst of a thousand.
inline constexpr int kListenBacklog = 1024;

// A listening TCP socket on all local addresses: port below 0 is used as -port
// without a look-up; else a TCP entry of service in the services database
// gives the port, else port itself (0 fails). Backlog kListenBacklog, then the
// options. Returns the socket or -1.
int SockTcpListen(const char *service, int port, int options);
// Accepts one connection and applies the options; the socket or -1.
int SockAccept(int socket, int options);
// Applies option bits 0x04 to 0x20; 0 or -1.
int SockSetopt(int socket, int options);
int SockSetReuse(int socket);
// Whether programs this process starts inherit the handle.
int SockInherit(int socket, bool inherit);
void SockClose(int socket);
// Shuts both directions down, then closes.
void SockCloseNoFlush(int socket);
// Connects to *host (a dotted address or a name) at the port taken as
// SockTcpListen takes it; timeout in seconds, -1 for none. Returns the socket
// or -1. With kSockShortHost, *host is made to point at the resolved name cut
// at its first dot (a per-thread text).
int SockTcpConnect(char **host, const char *service, int port, int options, int timeout);
// Connects a socket (an already connected one counts as success); with a
// timeout other than -1 the attempt waits at most that many seconds
// (*timedOut set when it ran out). Then applies the options. 0 or -1.
int SockDoConnect(int socket, const sockaddr *address, socklen_t length, int options, int timeout,
                  bool *timedOut);
// Listens on a port the system chooses (backlog 1); the host name and the
// port. The socket or -1.
int SockListenUnique(char *hostOut, int size, unsigned short *portOut);
int SockConnectUnique(const char *host, int port, int options, int timeout);
// Sends n bytes, waiting at most seconds (-1: no limit); on a timeout the
// handle is closed. Returns n or -1.
int SockSend(int handle, const char *buffer, int n, int seconds, bool *timedOut);
// Receives until n bytes arrived, waiting at most seconds before each receive.
// Returns n, the bytes received before the peer closed, or -1.
int SockRecv(int socket, char *buffer, int n, int seconds, bool *timedOut);
// The host name; 0 or -1.
int GetHostName(char *buffer, int size);
// The part of the resolved host name behind its first dot (kept after the
// first call), into buffer (256 bytes); 0, or -1 when there is none.
int GetDomainName(char *buffer);
// The module's last error number.
void nw_seterror(int error);
int nw_geterror();
