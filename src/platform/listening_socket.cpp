#include "platform/listening_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvolin {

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
  int reason = errno;
  if (fd >= 0) {
    const int yes = 1;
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
    return -1;
  }
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  int local_port = port;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    if (local.ss_family == AF_INET) local_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) local_port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  }
  if (bound) *bound = local_port;
  return fd;
}

void StopListening(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void CloseListening(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace tarvolin
