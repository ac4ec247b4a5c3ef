#include "player/cross_domain_policy.h"

#include "platform/ascii.h"

#include <string>
#include <vector>

namespace player {
namespace {

using platform::lowered;

// White space as XML and HTTP header values have it around their words.
constexpr std::string_view kSpace = " \t\r\n";

bool isSpace(char c) {
    return kSpace.find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

struct Grant {
    std::string domain;
    std::optional<std::string> secure;
};

struct Policy {
    std::optional<std::string> siteControl;
    std::vector<Grant> grants;
};

// Reads the elements of a policy file: its root must be <cross-domain-policy>,
// and what counts stands directly in it. Comments, processing instructions, a
// document type, character data and text are skipped; anything that is not
// well-formed gives nothing.
class PolicyReader {
public:
    explicit PolicyReader(std::string_view text)
        : rest_(text) {}

    std::optional<Policy> read() {
        std::vector<std::string> open;
        bool sawRoot = false;
        Policy policy;
        for (;;) {
            const std::size_t lt = rest_.find('<');
            if (lt == std::string_view::npos) break;
            rest_.remove_prefix(lt);
            if (skip("<?", "?>") || skip("<!--", "-->") || skip("<![CDATA[", "]]>")) {
                if (failed_) return std::nullopt;
                continue;
            }
            if (rest_.starts_with("<!")) { // a document type, maybe with an internal subset
                const std::size_t close =
                    rest_.find(rest_.find('[') < rest_.find('>') ? "]>" : ">");
                if (close == std::string_view::npos) return std::nullopt;
                rest_.remove_prefix(close + 1);
                continue;
            }
            if (rest_.starts_with("</")) {
                const std::size_t gt = rest_.find('>');
                if (gt == std::string_view::npos || open.empty() ||
                    trimmed(rest_.substr(2, gt - 2)) != open.back())
                    return std::nullopt;
                open.pop_back();
                rest_.remove_prefix(gt + 1);
                continue;
            }
            std::string name;
            std::vector<std::pair<std::string, std::string>> attributes;
            bool empty = false;
            if (!element(name, attributes, empty)) return std::nullopt;
            if (open.empty()) {
                if (sawRoot || name != "cross-domain-policy") return std::nullopt;
                sawRoot = true;
            } else if (open.size() == 1) {
                const auto value =
                    [&attributes](std::string_view key) -> std::optional<std::string> {
                    for (const auto& [k, v] : attributes)
                        if (k == key) return v;
                    return std::nullopt;
                };
                if (name == "site-control" && !policy.siteControl)
                    policy.siteControl = value("permitted-cross-domain-policies");
                if (name == "allow-access-from")
                    if (const auto domain = value("domain"))
                        policy.grants.push_back({*domain, value("secure")});
            }
            if (!empty) open.push_back(std::move(name));
        }
        if (!sawRoot || !open.empty()) return std::nullopt;
        return policy;
    }

private:
    // Skips a construct from \p start to \p end when one begins here.
    bool skip(std::string_view start, std::string_view end) {
        if (!rest_.starts_with(start)) return false;
        const std::size_t close = rest_.find(end, start.size());
        if (close == std::string_view::npos) {
            failed_ = true;
            return true;
        }
        rest_.remove_prefix(close + end.size());
        return true;
    }

    // A start tag at the front: its name, its attributes, whether it closes itself.
    bool element(std::string& name, std::vector<std::pair<std::string, std::string>>& attributes,
                 bool& empty) {
        std::size_t i = 1;
        const auto nameEnd = [&] {
            while (i < rest_.size() && !isSpace(rest_[i]) && rest_[i] != '>' && rest_[i] != '/' &&
                   rest_[i] != '=')
                ++i;
        };
        const auto spaces = [&] {
            while (i < rest_.size() && isSpace(rest_[i]))
                ++i;
        };
        nameEnd();
        name = rest_.substr(1, i - 1);
        if (name.empty()) return false;
        for (;;) {
            spaces();
            if (i >= rest_.size()) return false;
            if (rest_[i] == '>') break;
            if (rest_.substr(i).starts_with("/>")) {
                empty = true;
                ++i;
                break;
            }
            const std::size_t keyStart = i;
            nameEnd();
            const std::string key(rest_.substr(keyStart, i - keyStart));
            spaces();
            if (key.empty() || i >= rest_.size() || rest_[i] != '=') return false;
            ++i;
            spaces();
            if (i >= rest_.size() || (rest_[i] != '"' && rest_[i] != '\'')) return false;
            const char quote = rest_[i++];
            const std::size_t close = rest_.find(quote, i);
            if (close == std::string_view::npos) return false;
            attributes.emplace_back(key, std::string(rest_.substr(i, close - i)));
            i = close + 1;
        }
        rest_.remove_prefix(i + 1);
        return true;
    }

    std::string_view rest_;
    bool failed_ = false;
};

bool domainNames(std::string_view pattern, std::string_view host) {
    const std::string want = lowered(trimmed(pattern));
    if (want == "*") return true;
    if (want.starts_with("*.")) {
        const std::string_view suffix = std::string_view(want).substr(2);
        if (suffix.empty() || suffix.find('*') != std::string_view::npos) return false;
        return host == suffix || (host.size() > suffix.size() && host.ends_with(suffix) &&
                                  host[host.size() - suffix.size() - 1] == '.');
    }
    return want.find('*') == std::string::npos && !want.empty() && host == want;
}

} // namespace

bool policyAdmits(const PolicyFile& file, const MovieOrigin& movie) {
    if (file.status != 200 || !file.contentType) return false;
    const std::optional<Policy> policy = PolicyReader(file.body).read();
    if (!policy) return false;

    // The meta-policy: the header's word first, then the file's own.
    std::string meta = "master-only";
    if (file.metaPolicy)
        meta = lowered(trimmed(*file.metaPolicy));
    else if (policy->siteControl)
        meta = lowered(trimmed(*policy->siteControl));
    if (meta != "all" && meta != "master-only" && meta != "by-content-type") return false;

    const std::string type =
        lowered(trimmed(file.contentType->substr(0, file.contentType->find(';'))));
    const bool typeFits = meta == "by-content-type"
                              ? type == "text/x-cross-domain-policy"
                              : type.starts_with("text/") || type == "application/xml" ||
                                    type == "application/xhtml+xml";
    if (!typeFits) return false;

    for (const Grant& grant : policy->grants) {
        if (!domainNames(grant.domain, movie.host)) continue;
        const bool secureOnly =
            file.https && (!grant.secure || lowered(trimmed(*grant.secure)) != "false");
        if (secureOnly && !movie.https) continue;
        return true;
    }
    return false;
}

bool looksLikeMedia(std::string_view b) {
    const auto at = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    const auto starts = [&b](std::string_view magic) { return b.starts_with(magic); };
    if (starts("FWS") || starts("CWS") || starts("ZWS")) return true;                  // movie
    if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return true; // JPEG
    if (starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") || starts("GIF89a")) return true;
    if (starts("ID3")) return true; // MP3 with a tag
    // An MPEG audio frame of layer III (not FF FE, which begins UTF-16 text).
    if (b.size() >= 2 && at(0) == 0xFF && (at(1) & 0xE6) == 0xE2) return true;
    if (starts("FLV\x01")) return true;
    if (b.size() >= 8 && b.substr(4, 4) == "ftyp") return true; // MP4, F4V
    return false;
}

} // namespace player
