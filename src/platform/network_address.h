// Network addresses as the web view meets them: the network an address belongs to (for limits
// that a neighbouring address must not escape) and the names and addresses of this computer.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

// The network of a numeric address as a connection reports it: "a.b.c.0/24" for IPv4 (also
// an IPv4 address inside IPv6, ::ffff:a.b.c.d), the /64 for IPv6 ("2001:db8:1:2::/64"),
// "loopback" for every loopback address (127.0.0.0/8 and ::1), and the text itself when it is
// no address.
std::string AddressNetwork(const std::string& address);

// The names this computer answers to without asking a name server: "localhost", its host
// name, and the numeric address of every interface (IPv6 ones without a zone, e.g. "::1").
std::vector<std::string> LocalHostNames();

}  // namespace tarvolin
