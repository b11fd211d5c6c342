/*
 * Opens TCP listening sockets, or takes the one systemd passes by socket activation, and helps a
 * server end its accept loop on a socket it shares with systemd. The server accepts on a copy from
 * CopySharedListening; DetachSharedCopy points that copy's number at a throwaway loopback listener
 * with dup3, then connects once to the shared socket so that a wait already under way on it can
 * return. DrainSharedListening afterwards accepts and closes whatever connections are pending,
 * such as that wake connection.
 */
#include "platform/listening_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvolin {

// Only the first getaddrinfo result is tried; port 0 lets the kernel choose, and the chosen port
// is read back into *bound.
int ListenTcp(const std::string& address, int port, int* bound, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) {
    if (error) *error = "cannot listen on " + address + " port " + service + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  // errno is taken right away so that a failed socket call is what gets reported.
  int reason = errno;
  if (fd >= 0) {
    const int yes = 1;
    // SO_REUSEADDR lets a restart bind while old connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (found->ai_family == AF_INET6) {
      const int no = 0;  // "::" takes IPv4 as well
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));
    }
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      reason = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    if (error) *error = "cannot listen on " + address + " port " + service + ": " + std::strerror(reason);
    if (error && reason == EADDRINUSE)
      *error += " (another program holds the port: a browser there reaches that program, not this one, and "
                "may be asked for the password; the packaged service has systemd bind it first, tarvolin.socket)";
    return -1;
  }
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  // Falls back to the requested port when getsockname fails.
  int local_port = port;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    if (local.ss_family == AF_INET) local_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) local_port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  }
  if (bound) *bound = local_port;
  return fd;
}

// Shutdown rather than close: the descriptor number stays open until CloseListening.
void StopListening(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void CloseListening(int fd) {
  if (fd >= 0) close(fd);
}

namespace {

// systemd passes activated sockets starting from this descriptor number.
constexpr int kFirstActivatedDescriptor = 3;  // SD_LISTEN_FDS_START
constexpr int kWakeConnectMs = 1000;

int SocketOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof(value);
  return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// A decimal environment value; false when absent or not a plain number.
bool EnvironmentNumber(const char* name, long* value) {
  const char* text = std::getenv(name);
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  // "12x" stops end at 'x' and fails, an overflow sets ERANGE, and negative values are refused.
  return errno == 0 && end && *end == '\0' && *value >= 0;
}

// The address a connection of this process reaches the socket at: its own, or loopback
// for a socket bound to every address.
bool WakeAddress(int shared, sockaddr_storage* to, socklen_t* length) {
  *length = sizeof(*to);
  if (getsockname(shared, reinterpret_cast<sockaddr*>(to), length) != 0) return false;
  if (to->ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(to);
    // A socket bound to every address is reached through loopback, keeping the wake connection on
    // this host; the port from getsockname stays as it is.
    if (in->sin_addr.s_addr == htonl(INADDR_ANY)) in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  if (to->ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(to);
    if (IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr)) in6->sin6_addr = in6addr_loopback;
    return true;
  }
  // Families other than IPv4 and IPv6 have no address to connect to here.
  return false;
}

// Connects to the socket (without waiting longer than kWakeConnectMs) and hangs up.
bool ConnectOnce(const sockaddr_storage& to, socklen_t length) {
  // Non-blocking, so connect waits at most kWakeConnectMs: EINPROGRESS, then POLLOUT with SO_ERROR
  // 0, counts as connected; the connection is closed at once, since only its arrival matters.
  const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd item{fd, POLLOUT, 0};
    connected = poll(&item, 1, kWakeConnectMs) == 1 && SocketOption(fd, SOL_SOCKET, SO_ERROR) == 0;
  }
  close(fd);
  return connected;
}

}  // namespace

// LISTEN_PID must equal this process's pid so that variables inherited from a parent are ignored;
// only descriptor 3 is taken, even when LISTEN_FDS is larger. False with an empty error means no
// activation, while false with text means systemd passed something unusable.
bool TakeActivatedTcpSocket(ActivatedSocket* out, std::string* error) {
  *out = ActivatedSocket{};
  error->clear();
  long pid = 0, count = 0;
  if (!EnvironmentNumber("LISTEN_PID", &pid) || pid != static_cast<long>(getpid())) return false;
  if (!EnvironmentNumber("LISTEN_FDS", &count) || count < 1) return false;
  const int fd = kFirstActivatedDescriptor;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    *error = "what systemd passed as descriptor 3 is not a socket";
    return false;
  }
  const int domain = SocketOption(fd, SOL_SOCKET, SO_DOMAIN);
  if (SocketOption(fd, SOL_SOCKET, SO_TYPE) != SOCK_STREAM || (domain != AF_INET && domain != AF_INET6)) {
    *error = "the socket systemd passed is not a TCP socket (ListenStream= with a port)";
    return false;
  }
  if (SocketOption(fd, SOL_SOCKET, SO_ACCEPTCONN) != 1) {
    *error = "the socket systemd passed does not listen (Accept=no is needed)";
    return false;
  }
  // Close-on-exec keeps programs this process starts from inheriting the listening socket.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    *error = std::string("the address of the socket systemd passed cannot be read: ") + std::strerror(errno);
    return false;
  }
  char text[INET6_ADDRSTRLEN] = "";
  if (local.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    out->address = text;
    out->port = ntohs(in->sin_port);
    out->loopback_only = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&local);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    // Brackets keep the IPv6 text apart from a following port, as in "[::1]"; only ::1 counts as
    // loopback.
    out->address = std::string("[") + text + "]";
    out->port = ntohs(in6->sin6_port);
    out->loopback_only = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  out->fd = fd;
  return true;
}

// The copy is a new descriptor for the same open socket, or -1 when shared is negative or
// duplication fails.
int CopySharedListening(int shared) { return shared < 0 ? -1 : fcntl(shared, F_DUPFD_CLOEXEC, 0); }

bool DetachSharedCopy(int shared, int copy) {
  if (shared < 0 || copy < 0) return false;
  // The throwaway listens, on loopback and a port of the kernel's choice, so that an accept
  // the server starts on `copy` from now on waits until the server shuts it down.
  int bound = 0;
  std::string ignored;
  const int throwaway = ListenTcp("127.0.0.1", 0, &bound, &ignored);
  if (throwaway < 0) return false;
  // dup3 detaches the copy's number from the shared socket and points it at the throwaway in one
  // step; after close(throwaway) that number is the throwaway's only reference.
  const bool swapped = dup3(throwaway, copy, O_CLOEXEC) == copy;
  close(throwaway);
  if (!swapped) return false;
  // Its result is not checked: the copy is already detached, so true is returned either way.
  WakeSharedListening(shared);
  return true;
}

// False when shared is negative, its address cannot be read or is not IP, or no connection is made
// within kWakeConnectMs.
bool WakeSharedListening(int shared) {
  sockaddr_storage to{};
  socklen_t length = 0;
  return shared >= 0 && WakeAddress(shared, &to, &length) && ConnectOnce(to, length);
}

void DrainSharedListening(int shared) {
  if (shared < 0) return;
  // The socket's blocking mode is systemd's too and stays as it is: poll says when an
  // accept cannot block.
  pollfd item{shared, POLLIN, 0};
  // A zero timeout makes poll report only what is already pending; every pending connection, a
  // client's as well, is accepted and closed until none is ready or accept fails.
  while (poll(&item, 1, 0) == 1 && (item.revents & POLLIN)) {
    const int connection = accept4(shared, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) break;
    close(connection);
  }
}

}  // namespace tarvolin
