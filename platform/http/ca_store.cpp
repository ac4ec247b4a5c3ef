// The certificate authorities, read once for the process.

#include "platform/http/ca_store.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <string>

namespace platform::detail {
namespace {

// The store, read from \p file and \p folder (libcurl's defaults) once; never
// freed: every TLS context of the process holds a reference to it.
X509_STORE* readStore(const std::string& file, const std::string& folder) {
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr) return nullptr;
    const bool fileRead = !file.empty() && X509_STORE_load_file(made, file.c_str()) == 1;
    const bool folderSet = !folder.empty() &&
                           X509_STORE_add_lookup(made, X509_LOOKUP_hash_dir()) != nullptr &&
                           X509_STORE_load_path(made, folder.c_str()) == 1;
    if (fileRead || folderSet) return made;
    X509_STORE_free(made);
    return nullptr;
}

// The store, read from \p file and \p folder (libcurl's defaults) by the first
// caller; never freed: every TLS context of the process holds a reference to it.
X509_STORE* sharedStore(const std::string& file, const std::string& folder) {
    static X509_STORE* const store = readStore(file, folder);
    return store;
}

CURLcode shareStore(CURL*, void* context, void* user) {
    auto* store = static_cast<X509_STORE*>(user);
    // The context takes a reference of its own; the store it had (empty:
    // libcurl was told to read nothing) goes.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), store);
    return CURLE_OK;
}

} // namespace

bool useSharedAuthorities(void* handle) {
    CURL* easy = static_cast<CURL*>(handle);
    const char* file = nullptr;
    const char* folder = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(easy, CURLINFO_CAPATH, &folder);
    X509_STORE* store = sharedStore(file != nullptr ? file : "", folder != nullptr ? folder : "");
    if (store == nullptr) return false;
    // Set the callback first: a libcurl built without it keeps its own bundle.
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, shareStore) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store) != CURLE_OK)
        return false;
    if (curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) != CURLE_OK) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        return false;
    }
    return true;
}

} // namespace platform::detail
