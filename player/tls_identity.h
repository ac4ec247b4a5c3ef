#pragma once

// The key and certificate the gateway shows inside its tunnels.

#include <memory>
#include <string>

using SSL_CTX = struct ssl_ctx_st;

namespace player {

/// The key and certificate the gateway shows the web engine inside its
/// tunnels to https addresses: made at each start, held in memory only, and
/// trusted by nothing but the program's own web view, which accepts exactly
/// this certificate (the real server is checked by the gateway's client).
class TlsIdentity {
public:
    TlsIdentity();
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    /// Whether the key, the certificate and the server context could be made.
    [[nodiscard]] bool ready() const { return context_ != nullptr; }
    /// The certificate in DER form, to compare a chain with.
    [[nodiscard]] const std::string& certificateDer() const { return der_; }
    /// A TLS server context that shows this identity, and speaks HTTP/2 with
    /// a client that offers it (ALPN), HTTP/1.1 otherwise.
    [[nodiscard]] SSL_CTX* context() const { return context_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string der_;
};

} // namespace player
