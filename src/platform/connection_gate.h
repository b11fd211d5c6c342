// A gate in front of an HTTP server's thread pool: one thread accepts the connections of a
// listening socket and holds each, without a thread of its own, until its whole request (head
// and body) has arrived; only then is it handed on. A connection that sends its request byte
// by byte, or not at all, costs a descriptor and is closed at its deadline; it never holds a
// thread that a complete request is waiting for. Connections are also limited per address.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvolin {

struct GateLimits {
  int connections_per_address = 16;  // waiting and being served
  size_t waiting = 1024;             // waiting in all; the oldest goes when a new one comes
  int request_ms = 10000;            // from the connection (or the previous answer) to the whole request
  size_t max_head = 16 * 1024;
  size_t max_body = 64 * 1024;
};

// A request that arrived whole: its bytes, and the connection it came on.
struct GatedRequest {
  int fd = -1;
  std::string address;  // the peer's numeric address (IPv4 in IPv6 as plain IPv4)
  int port = 0;
  std::string local_address;
  int local_port = 0;
  std::string bytes;  // head and body
};

class ConnectionGate {
 public:
  using Ready = std::function<void(GatedRequest&& request)>;

  ConnectionGate() = default;
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Takes the listening socket (closed by Stop) and starts the gate's thread; ready is called
  // on that thread with each whole request and must not block.
  bool Start(int listening_fd, const GateLimits& limits, Ready ready, std::string* error);
  // Closes the listening socket and every waiting connection and ends the thread. Connections
  // being served stay with whoever serves them (they come back through Finish).
  void Stop();
  // The request was answered: with keep_alive the connection waits for its next request,
  // else it is closed.
  void Finish(GatedRequest&& request, bool keep_alive);

  // Sends all of data within timeout_ms; false when the peer is gone or too slow.
  static bool Send(int fd, const char* data, size_t size, int timeout_ms);
  // Receives at most size bytes, waiting at most timeout_ms: the count, or -1 (closed, error,
  // time-out).
  static long Receive(int fd, char* data, size_t size, int timeout_ms);
  // Whether the descriptor becomes readable / writable within timeout_ms.
  static bool WaitReadable(int fd, int timeout_ms);
  static bool WaitWritable(int fd, int timeout_ms);

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    int fd;
    std::string address;
    int port;
    Clock::time_point deadline;
  };
  void Run();
  void Accept();
  // Looks at what the connection has sent (events: what its poll reported): true when it is
  // done with (handed on or closed).
  bool Examine(Waiting& w, short events);
  void Close(int fd, const std::string& address);  // with the address count

  GateLimits limits_;
  Ready ready_;
  int listening_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex lock_;
  bool stopping_ = false;
  std::deque<Waiting> waiting_;       // the gate thread's own
  std::vector<Waiting> returned_;     // kept-alive connections handed back, under lock_
  std::map<std::string, int> per_address_;  // under lock_
  std::string scratch_;                     // the gate thread's look at a request
};

}  // namespace tarvolin
