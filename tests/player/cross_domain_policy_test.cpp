// Policy files, read as Flash read them.

#include "player/cross_domain_policy.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using player::MovieOrigin;
using player::policyAdmits;
using player::PolicyFile;

// \p ascii as UTF-16, little-endian, with its byte-order mark.
std::string utf16(const std::string& ascii) {
    // After the byte-order mark, each character is written low byte first.
    std::string out = "\xFF\xFE";
    // Each ASCII character becomes itself followed by a zero byte, so "a" becomes "a\0"; this only
    // holds for input below 128.
    for (const char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

// Wraps \p inside in an XML declaration, a DOCTYPE and the root element, so whatever is given
// becomes direct children of the root, the only place a grant counts.
std::string policy(const std::string& inside) {
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE cross-domain-policy SYSTEM "
           "\"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\">\n"
           "<cross-domain-policy>\n" +
           inside + "\n</cross-domain-policy>\n";
}

// Domains compare without regard to case. A leading "*." matches the bare domain and any depth
// below it, but not a name that merely ends the same way ("evilmods.example"). A wildcard inside
// the name, a bare "*.", an empty domain or no domain admits nothing.
TEST(PolicyFile, DomainPatternsNameTheMoviesHost) {
    struct Case {
        const char* grant;
        const char* host;
        bool admits;
    } cases[] = {
        {R"(<allow-access-from domain="*"/>)", "mods.example", true},
        {R"(<allow-access-from domain="mods.example"/>)", "mods.example", true},
        {R"(<allow-access-from domain="MODS.Example"/>)", "mods.example", true},
        {R"(<allow-access-from domain="www.mods.example"/>)", "mods.example", false},
        {R"(<allow-access-from domain="*.mods.example"/>)", "mods.example", true},
        {R"(<allow-access-from domain="*.mods.example"/>)", "a.b.mods.example", true},
        {R"(<allow-access-from domain="*.mods.example"/>)", "evilmods.example", false},
        {R"(<allow-access-from domain="*.example"/>)", "mods.example", true},
        {R"(<allow-access-from domain="mods.*.example"/>)", "mods.a.example", false},
        {R"(<allow-access-from domain="*."/>)", "mods.example", false},
        {R"(<allow-access-from domain=""/>)", "mods.example", false},
        {R"(<allow-access-from domain="203.0.113.7"/>)", "203.0.113.7", true},
        {R"(<allow-access-from domain="203.0.113.7"/>)", "mods.example", false},
        {R"(<allow-access-from domain='mods.example' />)", "mods.example", true},
        {R"(<allow-access-from secure="false"/>)", "mods.example", false},
        {R"(<allow-access-from domain="a.example"/><allow-access-from domain="mods.example"/>)",
         "mods.example", true},
        // Only children of the root count.
        {R"(<x><allow-access-from domain="*"/></x>)", "mods.example", false},
        {R"(<!-- <allow-access-from domain="*"/> -->)", "mods.example", false},
        {"", "mods.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grant);
        SCOPED_TRACE(c.host);
        // One body per case, with the grant wrapped as a child of the root.
        const std::string body = policy(c.grant);
        // The response is status, content type, no header value, body, and not fetched over https;
        // the movie is the case's host, loaded over plain http.
        EXPECT_EQ(
            policyAdmits({200, "text/x-cross-domain-policy", {}, body, false}, {c.host, false}),
            c.admits);
    }
}

// A policy fetched over https admits an http movie only when its grant says secure="false"; a
// policy fetched over plain http admits movies over either scheme.
TEST(PolicyFile, SecureHttpsPoliciesAdmitOnlyHttpsMovies) {
    const std::string plain = policy(R"(<allow-access-from domain="*"/>)");
    const std::string loose = policy(R"(<allow-access-from domain="*" secure="false"/>)");
    const std::string strict = policy(R"(<allow-access-from domain="*" secure="true"/>)");
    struct Case {
        const char* name;
        // A reference to the bodies above, which outlive the table.
        const std::string& body;
        bool policyHttps, movieHttps, admits;
    } cases[] = {
        {"https policy, http movie", plain, true, false, false},
        {"https policy, https movie", plain, true, true, true},
        {"https policy secure=false, http movie", loose, true, false, true},
        {"https policy secure=true, http movie", strict, true, false, false},
        {"http policy, http movie", plain, false, false, true},
        {"http policy, https movie", plain, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policyAdmits({200, "text/xml", {}, c.body, c.policyHttps},
                               {"mods.example", c.movieHttps}),
                  c.admits);
    }
}

TEST(PolicyFile, MetaPoliciesContentTypesAndStatus) {
    const std::string grant = R"(<allow-access-from domain="*"/>)";
    // Puts a site-control with the given value ahead of the grant, inside the same root.
    const auto site = [&](const char* value) {
        return policy(std::string(R"(<site-control permitted-cross-domain-policies=")") + value +
                      "\"/>" + grant);
    };
    struct Case {
        const char* name;
        int status;
        // Empty means the response carried no content type, or no header value; a missing type
        // admits nothing.
        std::optional<std::string_view> type, header;
        std::string body;
        // The header value overrides the file's site-control both ways: "all" admits over a file
        // saying "none", and "none-this-response" refuses over a file saying "all".
        // "by-content-type" admits only a file served as text/x-cross-domain-policy.
        bool admits;
    } cases[] = {
        {"plain", 200, "text/x-cross-domain-policy", {}, policy(grant), true},
        {"text/xml", 200, "text/xml; charset=utf-8", {}, policy(grant), true},
        {"application/xml", 200, "application/xml", {}, policy(grant), true},
        {"application/xhtml+xml", 200, "application/xhtml+xml", {}, policy(grant), true},
        {"application/octet-stream", 200, "application/octet-stream", {}, policy(grant), false},
        {"no type", 200, {}, {}, policy(grant), false},
        {"404", 404, "text/xml", {}, policy(grant), false},
        {"206", 206, "text/xml", {}, policy(grant), false},
        {"all", 200, "text/xml", {}, site("all"), true},
        {"master-only", 200, "text/xml", {}, site("master-only"), true},
        {"none", 200, "text/xml", {}, site("none"), false},
        {"unknown word", 200, "text/xml", {}, site("by-ftp-filename"), false},
        {"by-content-type, text/xml", 200, "text/xml", {}, site("by-content-type"), false},
        {"by-content-type, its type",
         200,
         "text/x-cross-domain-policy",
         {},
         site("by-content-type"),
         true},
        {"header none", 200, "text/xml", "none", policy(grant), false},
        {"header none-this-response", 200, "text/xml", "none-this-response", site("all"), false},
        {"header all over file none", 200, "text/xml", "all", site("none"), true},
        {"header by-content-type", 200, "text/xml", "by-content-type", policy(grant), false},
        {"another root", 200, "text/xml", {}, "<policy>" + grant + "</policy>", false},
        {"two roots", 200, "text/xml", {}, policy(grant) + policy(grant), false},
        {"unclosed", 200, "text/xml", {}, "<cross-domain-policy>" + grant, false},
        {"mismatched",
         200,
         "text/xml",
         {},
         "<cross-domain-policy>" + grant + "</cross-domain>",
         false},
        {"an HTML page", 200, "text/html", {}, "<html><body>" + grant + "</body></html>", false},
        {"CDATA", 200, "text/xml", {}, policy("<![CDATA[" + grant + "]]>"), false},
        {"internal subset",
         200,
         "text/xml",
         {},
         "<!DOCTYPE x [ <!ENTITY e \"v\"> ]><cross-domain-policy>" + grant +
             "</cross-domain-policy>",
         true},
    };
    // Every case asks for the same host over plain http, so only the response decides.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            policyAdmits({c.status, c.type, c.header, c.body, false}, {"mods.example", false}),
            c.admits);
    }
}

// The file is read as XML: references decoded; whatever is not well-formed,
// or reaches outside the file, or grows without bound, admits nothing.
TEST(PolicyFile, ReadAsXml) {
    // Entity a0 is "lol" and each later entity holds ten references to the one before it, so a9
    // expands to 10^9 copies, about three billion characters, unless expansion is bounded.
    std::string laughs = "<!DOCTYPE cross-domain-policy [<!ENTITY a0 \"lol\">";
    // Builds a1 through a9, each from the entity just declared.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
            std::string ten;
            // Ten references to the entity just before this one.
            for (int j = 0; j < 10; ++j)
                ten += "&a" + std::to_string(i - 1) + ";";
            return ten;
        }() + "\">";
    // The root holds a valid grant, yet the case expects no admission: a file whose entities grow
    // past the bound admits nothing, whatever else it says.
    laughs += "]><cross-domain-policy><allow-access-from domain=\"*\"/><x a=\"&a9;\"/>"
              "</cross-domain-policy>";
    struct Case {
        const char* name;
        std::string body;
        // References such as &#42; and &d; are decoded before the domain is matched. An external
        // entity, an undeclared one, a duplicate attribute, an unquoted value or text after the
        // root rejects the whole file.
        bool admits;
    } cases[] = {
        {"character reference", policy(R"(<allow-access-from domain="&#42;"/>)"), true},
        {"hexadecimal references", policy(R"(<allow-access-from domain="mods&#x2E;example"/>)"),
         true},
        {"predefined entity, quotes",
         policy("<allow-access-from domain='&#x2a;' secure=\"&quot;\"/>"), true},
        {"internal entity",
         "<!DOCTYPE cross-domain-policy [<!ENTITY d \"mods.example\">]>"
         "<cross-domain-policy><allow-access-from domain=\"&d;\"/></cross-domain-policy>",
         true},
        {"external entity",
         "<!DOCTYPE cross-domain-policy [<!ENTITY d SYSTEM \"http://evil.example/d\">]>"
         "<cross-domain-policy><allow-access-from domain=\"*\"/>&d;</cross-domain-policy>",
         false},
        {"an undeclared entity", policy(R"(<allow-access-from domain="&d;"/>)"), false},
        {"entities that grow a billion times", laughs, false},
        {"duplicate attributes",
         policy(R"(<allow-access-from domain="*" domain="other.example"/>)"), false},
        {"the document type's bracket in a string",
         "<!DOCTYPE cross-domain-policy SYSTEM \"a[b\"><cross-domain-policy>"
         "<allow-access-from domain=\"*\"/></cross-domain-policy>",
         true},
        {"text after the root", policy(R"(<allow-access-from domain="*"/>)") + "junk", false},
        {"an unquoted attribute", policy("<allow-access-from domain=*/>"), false},
        {"UTF-16", utf16(policy(R"(<allow-access-from domain="*"/>)")), true},
    };
    // Same response shape as the tests above, served as text/xml over plain http.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policyAdmits({200, "text/xml", {}, c.body, false}, {"mods.example", false}),
                  c.admits);
    }
}

} // namespace
