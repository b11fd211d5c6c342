/*
 * Reduces a numeric address to the network it belongs to by parsing it with inet_pton and
 * rebuilding the text, and gathers this computer's own names from gethostname and getifaddrs.
 */
#include "platform/network_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tarvolin {

std::string AddressNetwork(const std::string& address) {
  std::string text = address;
  // A zone suffix such as "fe80::1%eth0" is cut off first, because inet_pton does not accept it.
  const size_t zone = text.find('%');
  if (zone != std::string::npos) text.resize(zone);
  in_addr v4{};
  in6_addr v6{};
  bool is_v4 = inet_pton(AF_INET, text.c_str(), &v4) == 1;
  if (!is_v4 && inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return "loopback";
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      // The last four bytes of ::ffff:a.b.c.d are the IPv4 address, which then goes down the IPv4
      // path below.
      std::memcpy(&v4, v6.s6_addr + 12, 4);
      is_v4 = true;
    } else {
      // Zeroing the low eight bytes keeps only the /64 prefix: "2001:db8:1:2::5" becomes
      // "2001:db8:1:2::".
      std::memset(v6.s6_addr + 8, 0, 8);
      char out[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, &v6, out, sizeof out);
      return std::string(out) + "/64";
    }
  }
  // Text that parses as neither family is returned unchanged, with its zone suffix still on it.
  if (!is_v4) return address;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
  if (b[0] == 127) return "loopback";
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + ".0/24";
}

std::vector<std::string> LocalHostNames() {
  std::vector<std::string> names = {"localhost"};
  auto add = [&names](const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  char host[256] = {};
  // One byte less than the buffer leaves a terminating zero even when the name is truncated.
  if (gethostname(host, sizeof host - 1) == 0) add(host);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // An interface without an address has a null ifa_addr.
      if (!i->ifa_addr) continue;
      char out[INET6_ADDRSTRLEN] = {};
      if (i->ifa_addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, out, sizeof out);
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, out, sizeof out);
      } else {
        continue;
      }
      // The add lambda drops empty and repeated entries, so an address on two interfaces appears
      // once.
      add(out);
    }
    freeifaddrs(list);
  }
  return names;
}

}  // namespace tarvolin
