#pragma once

#include <QString>

// cpp-httplib gives handlers no access to the connection's socket, yet the service must be able
// to hang up on a client (fault injection) and to end idle keep-alive connections when it stops
// (otherwise each stop waits for the keep-alive timeout). Both find the accepted socket among the
// process's descriptors by its two endpoints and shut it down; the server's worker thread then
// sees the connection end and closes the descriptor itself, so no descriptor is closed under it.
// The search looks at each descriptor through a copy of its own (pidfd_getfd), never through the
// number a worker may close and another thread open again meanwhile.
namespace ferrow::dev::connection {

// Shuts down the accepted connection whose local end is localAddress:localPort and whose peer
// is remoteAddress:remotePort. Answers whether one was found.
bool shutdownConnection(const QString &localAddress, int localPort,
                        const QString &remoteAddress, int remotePort);

// Ends the accepted connection of a request answered before its body was read, while the client
// may still be sending that body: shut down as above once the answer is out (its FIN follows
// the answer), and reset when the worker closes it. Closed with the client's bytes still queued,
// a socket resets anyway; but the worker reads on after the shutdown until the queue is empty,
// and such reads open no window again. Ended with a FIN, the connection would then stay
// half-closed behind a window of zero: the kernel answers no window probe there, and the client,
// blocked sending, would learn of the end only when the kernel's FIN-WAIT-2 time (a minute) ran
// out.
bool endRefusedConnection(const QString &localAddress, int localPort, const QString &remoteAddress, int remotePort);

// The descriptor of the accepted connection whose ends are these, or -1. The descriptor stays
// the server's: only the worker thread that serves the connection may use it, and only while it
// does.
int connectedSocket(const QString &localAddress, int localPort, const QString &remoteAddress, int remotePort);

// Shuts down every accepted (connected) socket whose local port is `port`, on any address.
// Answers how many.
int shutdownConnectionsOnPort(int port);

} // namespace ferrow::dev::connection
