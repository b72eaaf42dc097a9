#pragma once

// The few operating-system socket calls the socket components make (POSIX, with Linux's
// figures where it has them), kept in one place so that a port to another system's sockets
// is this pair of files. Every socket is non-blocking; errors are the system's own numbers
// (errno).

#include <QString>
#include <QtGlobal>

namespace socketos {

using Handle = int;
inline constexpr Handle invalidHandle = Handle(-1);

int lastError();
QString errorText(int error);
bool isWouldBlock(int error);
// Errors of accept() that concern only the connection being accepted.
bool isTransientAcceptError(int error);
// Errors of a send or receive that mean the peer reset or left the connection.
bool isPeerGone(int error);
// The error numbers the components report when there is no address to connect to, when a
// name does not resolve and when a connection attempt takes too long.
int missingAddressError();
int hostNotFoundError();
int timedOutError();

// A strict dotted-decimal IPv4 address, in host byte order.
bool parseIPv4(const QString& text, quint32& address);

// A non-blocking, close-on-exec TCP socket, or invalidHandle with error set.
Handle openStream(int& error);
// The longest queue of pending connections the system lets a listener have.
int largestBacklog();
// Lets the process hold as many descriptors as its hard limit allows.
void raiseDescriptorLimit();
// Binds to address:port (host order) and listens; false with error set.
bool listenOn(Handle handle, quint32 address, quint16 port, int backlog, int& error);
quint16 localPort(Handle handle);
// The IPv4 address and port a socket is bound to (host order); false when it is no bound
// IPv4 socket.
bool localEndpoint(Handle handle, quint32& address, quint16& port);
// Makes a listener that another process made (one handed over at start) fit to be served:
// non-blocking and closed on exec. false with error set.
bool prepareInheritedListener(Handle handle, int& error);
// One pending connection, non-blocking, or invalidHandle with error set; peer is the client's
// IPv4 address in dotted form, as the connection request gave it: a client that resets at
// once has none to ask for afterwards.
Handle acceptConnection(Handle listener, QString& peer, int& error);
// Starts connecting; true when connected or in progress.
bool startConnect(Handle handle, quint32 address, quint16 port, int& error);
// The outcome of a connection attempt that the write notifier reported finished.
int pendingError(Handle handle);
QString peerAddress(Handle handle);

void setNoDelay(Handle handle);
// Bounds the bytes the kernel takes for a connection beyond what it has sent: a send then
// takes no more, and the socket is writable again only below the bound.
void setUnsentLimit(Handle handle, int bytes);
// Also bounds how long sent bytes may wait for their acknowledgement, by the same total.
void setKeepAlive(Handle handle, int idleSeconds, int intervalSeconds, int probes);

// Bytes in the receive queue.
qint64 bytesAvailable(Handle handle);
// Bytes handed to the kernel that the peer has not acknowledged yet (sent or not), or -1
// where the system cannot tell.
qint64 unacknowledgedBytes(Handle handle);
// Bytes that the peer's own socket has received and its program not read yet, where the peer
// is a socket of this machine; -1 where the system cannot tell.
qint64 peerUnreadBytes(Handle handle);
// Whether the peer has ended its stream or reset the connection, known without reading what
// it sent before.
bool peerHasEnded(Handle handle);
// Whether the peer reset the connection (or it failed): nothing more can reach the peer.
bool peerHasReset(Handle handle);
// The bytes the peer acknowledged over the connection's life, its end of stream counted as one
// more; -1 where the system cannot tell.
qint64 acknowledgedBytes(Handle handle);
// recv()/send() results: bytes moved, 0 for the peer's end of stream (receive only), or -1
// with error set (isWouldBlock(error) when nothing can move now).
qint64 receive(Handle handle, void* buffer, qint64 count, int& error);
qint64 peek(Handle handle, int& error);
qint64 send(Handle handle, const void* buffer, qint64 count, int& error);

// Ends the sending side. Returns whether the kernel counts the end of the stream among the
// unacknowledged bytes from now on (it takes a sequence number of its own), which it does
// until the peer acknowledges it: a peer that answers with a reset never does.
bool shutdownWrite(Handle handle);
void closeHandle(Handle handle);
// Closes with a reset, so the kernel drops whatever is still unsent.
void abortHandle(Handle handle);

} // namespace socketos
