#pragma once

// What one libcurl transfer of this program is bounded and guarded by, and
// the loop that runs it. Shared by httpGet() and httpExchange().

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace platform {

/// Bounds of one request. The defaults are the program's own; tests pass short ones.
struct HttpLimits {
    std::chrono::milliseconds connectTimeout{10'000}; ///< to set up the connection
    std::chrono::milliseconds stallTimeout{15'000};   ///< with no body byte arriving
    std::chrono::milliseconds totalTimeout{60'000};   ///< for the whole exchange
    std::size_t maxBodyBytes = std::size_t{64} << 20; ///< decoded body kept at most
};

/// Called about every 50 ms while a request waits for the network. Returning
/// false abandons the request, which then fails.
using HttpWait = std::function<bool()>;

/// One step of a request, put to a ConnectCheck.
struct ConnectStep {
    std::string_view url;   ///< the step's address (a redirect hop's, for a hop)
    const sockaddr& peer;   ///< the address about to be connected, or connected
    bool viaProxy = false;  ///< \p peer is a proxy from the environment, which will
                            ///< connect to \p url's host itself
    bool connected = false; ///< false: a connection is about to be tried;
                            ///< true: it stands, and a request is about to go out on it
};

/// Decides whether one step of a request may go ahead. Called before each
/// connection is opened, and again before each request is sent on a
/// connection that stands (a reused one included). Returning false ends the
/// request, which then fails.
using ConnectCheck = std::function<bool(const ConnectStep&)>;

/// How a request is guarded: the check, and where the environment's proxies
/// are (see environment_proxies.h).
struct Guard {
    ConnectCheck check;
    std::vector<sockaddr_storage> proxies;
};

/// Takes a body piece by piece as it arrives; returning false abandons the
/// request, which then fails. The time it takes is the reader's, not the server's:
/// it does not count towards the stall time-out.
using BodyWriter = std::function<bool(std::string_view piece)>;

/// Gives a request's body piece by piece as it arrives: appends up to \p max
/// bytes to \p into, waiting a moment at most (none may come in that moment).
/// Returning false abandons the request, which then fails.
using BodyReader = std::function<bool(std::string& into, std::size_t max)>;

/// A request body that streams: \c length bytes in all, from \c read.
struct BodyStream {
    std::size_t length = 0;
    BodyReader read;
};

class Partition;

namespace detail {

/// Takes one header line of an answer as it arrives (its line ending
/// included); returning false abandons the request, which then fails.
using HeaderLine = std::function<bool(std::string_view line)>;

/// Runs the configured easy handle \p easy to its end, in a connection of its
/// own, sending \p upload as its body where given (its length set already),
/// handing each header line to \p header (where given), the decoded body to
/// \p write (at most \p limits.maxBodyBytes of it) and calling \p wait as
/// described above. With \p guard, every connection and request passes it. A
/// transfer that does not complete leaves its connection closed. \returns
/// whether the transfer completed (a body cut at the cap completes).
bool runTransfer(void* easy, const HeaderLine& header, const BodyWriter& write,
                 const HttpLimits& limits, const HttpWait& wait, const Guard* guard,
                 const BodyStream* upload = nullptr);

/// The same, in \p partition: on a connection it keeps, the transfer driven
/// by its thread, the body read and the answer handed over in the calling thread.
bool runTransfer(Partition& partition, void* easy, const HeaderLine& header,
                 const BodyWriter& write, const HttpLimits& limits, const HttpWait& wait,
                 const Guard* guard, const BodyStream* upload = nullptr);

/// Sets what every transfer of the program is bounded by: \p limits' time-outs,
/// no signals, the process's one store of authorities, and an end at once
/// when it is taken out of its multi handle, a lookup under way or not.
bool setCommonOptions(void* easy, const HttpLimits& limits);

/// The same, keeping the body whole in \p body.
bool runTransfer(void* easy, std::string& body, const HttpLimits& limits, const HttpWait& wait,
                 const Guard* guard);

} // namespace detail
} // namespace platform
