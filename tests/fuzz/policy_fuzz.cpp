// Fuzzes the reading of /crossdomain.xml, which any server may send: expat
// reads the bytes, and the decision that follows must be the same for the same
// file, and never admit a movie over https only because it came over http.
// Sanitizers catch what goes wrong in the reading; any difference aborts.

#include "player/cross_domain_policy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const bool fileHttps : {false, true}) {
        const player::PolicyFile file{200, "text/x-cross-domain-policy", {}, body, fileHttps};
        const bool httpMovie = player::policyAdmits(file, {"mods.example", false});
        const bool httpsMovie = player::policyAdmits(file, {"mods.example", true});
        // What admits an http movie admits the same host's https movie.
        if (httpMovie && !httpsMovie) std::abort();
        if (player::policyAdmits(file, {"mods.example", false}) != httpMovie) std::abort();
        // An answer that is no 200 admits nothing.
        if (player::policyAdmits({404, "text/xml", {}, body, fileHttps}, {"mods.example", true}))
            std::abort();
    }
    return 0;
}
