// What movies saved, kept for the run, each host's for its own movies.

#include "player/saved_objects.h"

#include "platform/http/percent_encoding.h"

namespace player {
namespace {

// What stands raw in a query part: the unreserved characters of RFC 3986.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

// The host must not be empty, and the name must go on past it with a slash: "a.com/x" is of
// "a.com", but "a.comb/x" and "a.com" alone are not.
bool isNameOf(std::string_view name, std::string_view host) {
    return !host.empty() && name.size() > host.size() && name.starts_with(host) &&
           name[host.size()] == '/';
}

std::string SavedObjects::of(std::string_view host) const {
    std::string query;
    const std::lock_guard lock(mutex_);
    // Names are sorted, so a host's names run together from host + "/"; the loop stops at the
    // first name without that prefix.
    const std::string prefix = std::string(host) + "/";
    for (auto at = values_.lower_bound(prefix);
         at != values_.end() && at->first.starts_with(prefix); ++at) {
        if (!query.empty()) query += '&';
        query += platform::percentEncode(at->first, unreserved) + "=" +
                 platform::percentEncode(at->second, unreserved);
    }
    return query;
}

bool SavedObjects::save(std::string_view host, std::string_view name,
                        std::optional<std::string_view> value) {
    if (!isNameOf(name, host)) return false;
    const std::lock_guard lock(mutex_);
    // operator[] starts a host seen for the first time at zero bytes.
    std::size_t& hostBytes = bytes_[std::string(host)];
    const auto old = values_.find(name);
    // An entry costs its name's bytes plus its value's; replacing it first gives back what the old
    // one held.
    const std::size_t before = old == values_.end() ? 0 : name.size() + old->second.size();
    const std::size_t after = value ? name.size() + value->size() : 0;
    // Only growth is checked, so shrinking or forgetting always succeeds. For example, with a host
    // at kPerHost - 10, replacing a 5-byte entry with a 20-byte one gives kPerHost + 5, which is
    // refused. Subtracting before before adding cannot wrap, because hostBytes already includes
    // it.
    if (after > before && (hostBytes - before + after > kPerHost || all_ - before + after > kAll))
        return false;
    hostBytes = hostBytes - before + after;
    all_ = all_ - before + after;
    if (!value)
        values_.erase(std::string(name));
    else
        values_[std::string(name)] = std::string(*value);
    return true;
}

} // namespace player
