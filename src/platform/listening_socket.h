// A TCP socket that listens for connections, made here and served elsewhere: the engine
// holds the web view's socket while nobody has connected, and hands it to the server then.
#pragma once

#include <string>

namespace tarvolin {

// Binds a TCP socket to the address (IPv4, IPv6 or a host name) and port (0: any free one) and
// listens on it. Returns the descriptor (closed on exec) with the bound port in *bound, or
// -1 with the reason in *error.
int ListenTcp(const std::string& address, int port, int* bound, std::string* error);

// Wakes whoever waits on the socket for a connection (the wait then reports it readable)
// and takes no more connections; the descriptor stays open until CloseListening.
void StopListening(int fd);
void CloseListening(int fd);

// A listening socket that systemd bound and passed to this process (socket activation:
// $LISTEN_PID names this process, $LISTEN_FDS counts the sockets from descriptor 3 on).
// systemd keeps a copy of it and passes it again to the next start: nothing here may shut
// it down, and the process keeps its descriptor for its whole life (TakeActivatedTcpSocket
// returns the same one again).
struct ActivatedSocket {
  int fd = -1;
  std::string address;  // as a browser writes it: "127.0.0.1", "[::]"
  int port = 0;
  bool loopback_only = false;  // bound to a loopback address, not to every address
};

// The first socket systemd passed, made close-on-exec, when it is a listening TCP socket.
// False with *error empty when systemd passed none; false with the reason when what it
// passed cannot serve.
bool TakeActivatedTcpSocket(ActivatedSocket* out, std::string* error);

// A descriptor of the shared socket for a server that owns what it is given: it may close it,
// and before it shuts it down DetachSharedCopy makes it harmless. -1 when none can be had.
int CopySharedListening(int shared);

// Before a server that accepts on `copy` is stopped (which shuts `copy` down and closes it):
// makes `copy` name a throwaway listening socket of its own, so the shutdown misses the shared
// socket, and connects once to the shared socket so that an accept already waiting on it
// returns. False when that cannot be done (the server must then not be stopped through
// `copy`).
bool DetachSharedCopy(int shared, int copy);

// Wakes a wait on the shared socket for a connection by making one.
bool WakeSharedListening(int shared);

// Accepts and closes every connection waiting on the shared socket, so that none is left
// for systemd to start the service again with once this process has ended.
void DrainSharedListening(int shared);

}  // namespace tarvolin
