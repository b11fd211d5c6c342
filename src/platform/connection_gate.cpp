#include "platform/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvolin {

namespace {

// The numeric address and port of a socket address; IPv4 inside IPv6 as plain IPv4.
void AddressText(const sockaddr_storage& a, std::string* address, int* port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    *port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    *port = ntohs(v6.sin6_port);
  }
  *address = text;
}

bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const int rc = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

// The length of the body a request head announces: 0 without Content-Length, -1 when it
// cannot be read whole here (a chunked body, a damaged or repeated length).
long long BodyLength(const std::string& head) {
  long long length = 0;
  bool seen = false;
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (colon != std::string::npos && name == "transfer-encoding") return -1;
    if (colon != std::string::npos && name == "content-length") {
      if (seen) return -1;
      seen = true;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
      length = std::stoll(value);
    }
    at = end;
  }
  return length;
}

// The poll of a connection reports it readable only once it holds at least bytes (what it
// has is only looked at, not taken, until the request is whole). Always false: not done yet.
bool WaitForMore(int fd, size_t bytes) {
  const int low = static_cast<int>(std::min<size_t>(bytes, 1 << 20));
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
  return false;
}

}  // namespace

ConnectionGate::~ConnectionGate() { Stop(); }

bool ConnectionGate::Start(int listening_fd, const GateLimits& limits, Ready ready, std::string* error) {
  Stop();
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("no wake-up pipe: ") + std::strerror(errno);
    close(listening_fd);
    return false;
  }
  fcntl(listening_fd, F_SETFL, fcntl(listening_fd, F_GETFL) | O_NONBLOCK);
  // A full queue of connections not yet accepted drops new ones (the client tries again a
  // second or more later): whoever bound the socket may have asked for a short one.
  listen(listening_fd, SOMAXCONN);
  limits_ = limits;
  ready_ = std::move(ready);
  listening_ = listening_fd;
  stopping_ = false;
  scratch_.assign(limits_.max_head + limits_.max_body, '\0');
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ConnectionGate::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void ConnectionGate::Finish(GatedRequest&& request, bool keep_alive) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (keep_alive && !stopping_) {
      returned_.push_back({request.fd, request.address, request.port,
                           Clock::now() + std::chrono::milliseconds(limits_.request_ms)});
      const char byte = 1;
      [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
      return;
    }
  }
  Close(request.fd, request.address);
}

void ConnectionGate::Close(int fd, const std::string& address) {
  close(fd);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
}

void ConnectionGate::Run() {
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) break;
      for (Waiting& w : returned_) waiting_.push_back(std::move(w));
      returned_.clear();
    }
    const auto now = Clock::now();
    auto next = now + std::chrono::seconds(1);
    polled.clear();
    polled.push_back({wake_[0], POLLIN, 0});
    polled.push_back({listening_, POLLIN, 0});
    for (const Waiting& w : waiting_) {
      polled.push_back({w.fd, POLLIN | POLLRDHUP, 0});
      next = std::min(next, w.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    if (poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, wait))) < 0 && errno != EINTR)
      break;
    if (polled[0].revents) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    // The waiting connections that sent something, and those past their deadline.
    const auto then = Clock::now();
    std::deque<Waiting> still;
    for (size_t i = 0; i < waiting_.size(); ++i) {
      Waiting& w = waiting_[i];
      const short ready = polled[i + 2].revents;
      if (ready && Examine(w, ready)) continue;
      if (then >= w.deadline) {
        Close(w.fd, w.address);
        continue;
      }
      still.push_back(std::move(w));
    }
    waiting_.swap(still);
    if (polled[1].revents) Accept();
  }
  for (const Waiting& w : waiting_) Close(w.fd, w.address);
  waiting_.clear();
  std::vector<Waiting> returned;
  {
    std::lock_guard<std::mutex> guard(lock_);
    returned.swap(returned_);
  }
  for (const Waiting& w : returned) Close(w.fd, w.address);
  close(listening_);
  listening_ = -1;
}

void ConnectionGate::Accept() {
  for (int taken = 0; taken < 64; ++taken) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listening_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // none left (or no descriptor now: the next wake-up tries again)
    // An answer leaves in more than one write (its head, then its body): without this the
    // body waits for the browser's delayed acknowledgement of the head, up to 40 ms an answer.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string address;
    int port = 0;
    AddressText(peer, &address, &port);
    {
      std::lock_guard<std::mutex> guard(lock_);
      int& count = per_address_[address];
      if (count >= limits_.connections_per_address) {
        close(fd);
        continue;
      }
      ++count;
    }
    if (waiting_.size() >= limits_.waiting) {
      // The oldest waiting connection has had the longest to send its request.
      Close(waiting_.front().fd, waiting_.front().address);
      waiting_.pop_front();
    }
    waiting_.push_back({fd, address, port, Clock::now() + std::chrono::milliseconds(limits_.request_ms)});
  }
}

bool ConnectionGate::Examine(Waiting& w, short events) {
  const ssize_t n = recv(w.fd, scratch_.data(), scratch_.size(), MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (n <= 0) {
    Close(w.fd, w.address);
    return true;
  }
  // A peer that has stopped sending will never complete what it sent: its bytes stay unread
  // (and the poll keeps reporting them) until the deadline unless it goes now.
  const bool ended = (events & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  const std::string_view seen(scratch_.data(), static_cast<size_t>(n));
  const size_t end = seen.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (static_cast<size_t>(n) < limits_.max_head && !ended) return WaitForMore(w.fd, static_cast<size_t>(n) + 1);
    Close(w.fd, w.address);  // a head longer than any request of the server's
    return true;
  }
  const size_t head = end + 4;
  const long long body = BodyLength(std::string(seen.substr(0, head)));
  if (head > limits_.max_head || body < 0 || static_cast<size_t>(body) > limits_.max_body) {
    Close(w.fd, w.address);
    return true;
  }
  const size_t whole = head + static_cast<size_t>(body);
  if (static_cast<size_t>(n) < whole) {
    if (!ended) return WaitForMore(w.fd, whole);
    Close(w.fd, w.address);
    return true;
  }
  WaitForMore(w.fd, 1);
  GatedRequest request;
  request.fd = w.fd;
  request.address = w.address;
  request.port = w.port;
  request.bytes.resize(whole);
  size_t got = 0;
  while (got < whole) {
    const ssize_t r = recv(w.fd, request.bytes.data() + got, whole - got, 0);
    if (r <= 0 && !(r < 0 && errno == EINTR)) {
      Close(w.fd, w.address);
      return true;
    }
    if (r > 0) got += static_cast<size_t>(r);
  }
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (getsockname(w.fd, reinterpret_cast<sockaddr*>(&local), &size) == 0)
    AddressText(local, &request.local_address, &request.local_port);
  ready_(std::move(request));
  return true;
}

bool ConnectionGate::Send(int fd, const char* data, size_t size, int timeout_ms) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, timeout_ms)) continue;
    return false;
  }
  return true;
}

long ConnectionGate::Receive(int fd, char* data, size_t size, int timeout_ms) {
  for (int tries = 0; tries < 3; ++tries) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n > 0) return n;
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitFor(fd, POLLIN, timeout_ms)) return -1;
  }
  return -1;
}

bool ConnectionGate::WaitReadable(int fd, int timeout_ms) { return WaitFor(fd, POLLIN, timeout_ms); }
bool ConnectionGate::WaitWritable(int fd, int timeout_ms) { return WaitFor(fd, POLLOUT, timeout_ms); }

}  // namespace tarvolin
