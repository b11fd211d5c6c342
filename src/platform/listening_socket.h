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

}  // namespace tarvolin
