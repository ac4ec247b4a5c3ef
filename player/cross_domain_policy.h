#pragma once

// Another host's data, as Flash handed it to a movie: only where that host's
// master policy file (/crossdomain.xml) admits the movie's host. Media
// (a movie, an image, a sound, a video) it showed without one: see
// media_signature.h.

#include <optional>
#include <string_view>

namespace player {

/// A host's /crossdomain.xml as it came back.
struct PolicyFile {
    int status = 0;
    std::optional<std::string_view> contentType; ///< its Content-Type header
    std::optional<std::string_view> metaPolicy;  ///< its X-Permitted-Cross-Domain-Policies header
    std::string_view body;
    bool https = false; ///< fetched over https
};

/// The movie that asks: the host of its own address, and whether that address is https.
struct MovieOrigin {
    std::string_view host; ///< lower case; an IPv6 address in brackets
    bool https = false;
};

/// Whether \p file admits data of its host to \p movie, by Flash's rules:
/// - the file is a 200 answer whose Content-Type is text/*, application/xml
///   or application/xhtml+xml (exactly text/x-cross-domain-policy when the
///   meta-policy is "by-content-type"); the meta-policy, from the header or
///   the file's <site-control permitted-cross-domain-policies>, is not "none"
///   or "none-this-response" (nor any value Flash did not know);
/// - its root element is <cross-domain-policy>, and one of its
///   <allow-access-from domain="…"> children names the movie's host: "*"
///   any, "*.example.com" example.com and every name under it, anything else
///   that name or address exactly (letters in either case);
/// - of an https file, that child admits an http movie only with
///   secure="false".
/// Anything the reader cannot make sense of admits nothing.
[[nodiscard]] bool policyAdmits(const PolicyFile& file, const MovieOrigin& movie);

} // namespace player
