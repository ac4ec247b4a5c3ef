// Policy files read with expat, and whether one admits a movie's host.

#include "player/cross_domain_policy.h"

#include "platform/ascii.h"

#include <expat.h>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace player {
namespace {

using platform::lowered;

// White space as XML and HTTP header values have it around their words.
constexpr std::string_view kSpace = " \t\r\n";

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

// A parser that frees itself.
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)>;

// What the parse has found so far.
struct Reading {
    Parser& parser;
    Policy policy;
    int depth = 0;
    bool sawRoot = false;
    bool refused = false; ///< the root is not a policy's: the parse was stopped

    void refuse() {
        refused = true;
        XML_StopParser(parser.get(), XML_FALSE);
    }
};

std::optional<std::string> attribute(const XML_Char** attributes, std::string_view name) {
    for (const XML_Char** a = attributes; *a != nullptr; a += 2)
        if (name == a[0]) return std::string(a[1]);
    return std::nullopt;
}

void XMLCALL elementStarts(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& r = *static_cast<Reading*>(data);
    const std::string_view element = name;
    if (r.depth == 0) {
        if (element != "cross-domain-policy") return r.refuse();
        r.sawRoot = true;
    } else if (r.depth == 1) {
        // What counts stands directly in the root.
        if (element == "site-control" && !r.policy.siteControl)
            r.policy.siteControl = attribute(attributes, "permitted-cross-domain-policies");
        if (element == "allow-access-from")
            if (auto domain = attribute(attributes, "domain"))
                r.policy.grants.push_back({std::move(*domain), attribute(attributes, "secure")});
    }
    ++r.depth;
}

void XMLCALL elementEnds(void* data, const XML_Char*) {
    --static_cast<Reading*>(data)->depth;
}

// An external entity is never fetched: referring to one fails the parse.
int XMLCALL externalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                           const XML_Char*) {
    return XML_STATUS_ERROR;
}

// Reads a policy file with expat: its root must be <cross-domain-policy>, and
// what counts stands directly in it. Character and entity references are
// decoded, an internal entity's expansion within a bound; a document that is
// not well-formed (duplicate attributes among its faults), that expands its
// entities past the bound or refers to an external entity gives nothing. A
// document type naming an external DTD, as Adobe's sample files did, is read
// without it.
std::optional<Policy> readPolicy(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    Parser parser(XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser) return std::nullopt;
    Reading reading{parser, {}};
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), elementStarts, elementEnds);
    XML_SetExternalEntityRefHandler(parser.get(), externalEntity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // Entities may make at most 64 KiB of text, or ten times the document.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 64 * 1024);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 10.0F);
    const XML_Status status =
        XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    if (status != XML_STATUS_OK || reading.refused || !reading.sawRoot) return std::nullopt;
    return std::move(reading.policy);
}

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
    const std::optional<Policy> policy = readPolicy(file.body);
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

} // namespace player
