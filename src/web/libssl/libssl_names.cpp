// The libssl.so that civetweb opens for HTTPS: OpenSSL 3's libssl (a dependency of this
// library, so every name civetweb looks up through this one is found there), plus the one
// OpenSSL 1.1 function name Debian's civetweb asks for that OpenSSL 3 keeps only as a macro.
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

extern "C" __attribute__((visibility("default"))) X509* SSL_get_peer_certificate(const SSL* ssl) {
  return SSL_get1_peer_certificate(ssl);
}
