// The key and certificate the gateway shows inside its tunnels.

#include "player/tls_identity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace player {
namespace {

// Adapts an OpenSSL free function, so unique_ptr releases the key and certificate on every early
// return.
template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Issuer equals subject, signed by the key itself with SHA-256. The && chain stops at the first
// failing step, and null is returned then.
Certificate selfSigned(EVP_PKEY* key) {
    Certificate cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[16];
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Version 2 is zero-based: an X.509 v3 certificate. It is valid from an hour before now until
    // thirty days after.
    const bool made =
        X509_set_version(cert.get(), 2) == 1 && RAND_bytes(serial, sizeof serial) == 1 &&
        [&] {
            serial[0] &= 0x7F; // a positive serial number
            BIGNUM* n = BN_bin2bn(serial, sizeof serial, nullptr);
            const bool ok =
                n != nullptr && BN_to_ASN1_INTEGER(n, X509_get_serialNumber(cert.get())) != nullptr;
            // BN_free accepts null, so a failed BN_bin2bn needs no separate path.
            BN_free(n);
            return ok;
        }() &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr &&
        X509_set_pubkey(cert.get(), key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("SWF Scout player"), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 && X509_sign(cert.get(), key, EVP_sha256()) > 0;
    return made ? std::move(cert) : nullptr;
}

// The protocol spoken inside a tunnel: HTTP/2 where the engine offers it
// (its streams are answered at once, side by side), else HTTP/1.1.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* offered, unsigned int offeredLength, void*) {
    // ALPN's wire form puts a length byte before each name (2 for "h2", 8 for "http/1.1"); sizeof
    // - 1 leaves out the literal's NUL.
    static constexpr unsigned char kOurs[] = "\x02h2\x08http/1.1";
    unsigned char* chosen = nullptr;
    // Our list is passed as the server's, so the first of ours the engine also offers wins: h2
    // before http/1.1.
    if (SSL_select_next_proto(&chosen, outLength, kOurs, sizeof kOurs - 1, offered,
                              offeredLength) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

TlsIdentity::TlsIdentity() {
    const Key key(EVP_EC_gen("P-256"));
    if (!key) return;
    const Certificate cert = selfSigned(key.get());
    if (!cert) return;
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer; it is copied into der_ and then freed.
    const int length = i2d_X509(cert.get(), &der);
    if (length <= 0) return;
    der_.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return;
    if (SSL_CTX_use_certificate(context, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, key.get()) != 1 ||
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        // The context is freed here, since context_ is still null and the destructor would not
        // free it.
        SSL_CTX_free(context);
        return;
    }
    SSL_CTX_set_alpn_select_cb(context, selectProtocol, nullptr);
    // context_ is set only after every step succeeded, so ready() is false after any failure. The
    // context holds its own references to the certificate and key, so the unique_ptrs can free
    // theirs.
    context_ = context;
}

TlsIdentity::~TlsIdentity() {
    // SSL_CTX_free accepts null, so the destructor is harmless after a failed constructor.
    SSL_CTX_free(context_);
}

} // namespace player
