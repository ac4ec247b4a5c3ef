// What every transfer shares: its options, head lines and body streams.

#include "platform/http/transfer.h"

#include "platform/http/ca_store.h"
#include "platform/http/connection_guard.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <optional>

namespace platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct MultiDeleter {
    void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// Keeps an easy handle attached to a multi handle for the scope's lifetime.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy)
        : multi_(multi)
        , easy_(easy) {
        ok_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    }
    ~Attached() {
        if (ok_) curl_multi_remove_handle(multi_, easy_);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    CURLM* multi_;
    CURL* easy_;
    bool ok_ = false;
};

struct Sink {
    const BodyWriter* write = nullptr;
    std::size_t room = 0; ///< of the cap, what is left
    bool capped = false;
    Clock::time_point lastByte;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    const std::size_t taken = std::min(n, sink->room);
    const bool kept = taken == 0 || (*sink->write)(std::string_view(data, taken));
    sink->room -= taken;
    sink->lastByte = Clock::now(); // after the reader took it: its time is not the server's
    if (!kept) return 0;
    if (taken < n) {
        sink->capped = true;
        return 0; // anything but n ends the transfer
    }
    return n;
}

// Gives libcurl the next piece of a streamed body, waiting for it as long as
// the reader waits: this transfer has its thread to itself.
std::size_t giveBody(char* data, std::size_t size, std::size_t count, void* user) {
    const BodyStream& upload = *static_cast<const BodyStream*>(user);
    std::string piece;
    while (piece.empty())
        if (!upload.read(piece, size * count)) return CURL_READFUNC_ABORT;
    std::copy(piece.begin(), piece.end(), data);
    return piece.size();
}

std::size_t takeHeader(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    return (*static_cast<const HeaderLine*>(user))(std::string_view(data, n)) ? n : 0;
}

} // namespace

bool setCommonOptions(void* handle, const HttpLimits& limits) {
    CURL* easy = static_cast<CURL*>(handle);
    const auto ms = [](std::chrono::milliseconds d) { return static_cast<long>(d.count()); };
    useSharedAuthorities(easy); // without it, libcurl reads its bundle itself
    return curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms(limits.connectTimeout)) ==
               CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, ms(limits.totalTimeout)) == CURLE_OK &&
           // No signals: time-outs must not need SIGALRM in a threaded program.
           curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           // Taken out of its multi while a lookup runs, a transfer leaves the
           // resolver's thread behind instead of waiting for it.
           curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
}

bool runTransfer(void* handle, std::string& body, const HttpLimits& limits, const HttpWait& wait,
                 const Guard* guard) {
    CURL* easy = static_cast<CURL*>(handle);
    const BodyWriter keep = [easy, &body, &limits](std::string_view piece) {
        if (body.empty()) {
            // One allocation of the announced size (up to the cap), instead of
            // doubling through it with two copies alive at each step.
            curl_off_t announced = -1;
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0)
                body.reserve(std::min(static_cast<std::size_t>(announced), limits.maxBodyBytes));
        }
        body.append(piece);
        return true;
    };
    return runTransfer(handle, {}, keep, limits, wait, guard);
}

bool runTransfer(void* handle, const HeaderLine& header, const BodyWriter& write,
                 const HttpLimits& limits, const HttpWait& wait, const Guard* guard,
                 const BodyStream* upload) {
    CURL* easy = static_cast<CURL*>(handle);
    const Multi own{curl_multi_init()};
    CURLM* multi = own.get();
    if (multi == nullptr) return false;
    Sink sink{&write, limits.maxBodyBytes, false, Clock::now()};
    if (!setCommonOptions(easy, limits) ||
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink) != CURLE_OK)
        return false;
    if (upload != nullptr && (curl_easy_setopt(easy, CURLOPT_READFUNCTION, giveBody) != CURLE_OK ||
                              curl_easy_setopt(easy, CURLOPT_READDATA, upload) != CURLE_OK))
        return false;
    if (header && (curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, takeHeader) != CURLE_OK ||
                   curl_easy_setopt(easy, CURLOPT_HEADERDATA, &header) != CURLE_OK))
        return false;
    std::optional<GuardedConnections> guarded;
    if (guard != nullptr && !guarded.emplace(easy, *guard).installed()) return false;

    const Attached attached{multi, easy};
    if (!attached.ok()) return false;

    constexpr auto tick = std::chrono::milliseconds{50};
    auto lastWait = Clock::now();
    for (int running = 1;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) return false;
        if (running == 0) break;
        const auto now = Clock::now();
        if (now - sink.lastByte > limits.stallTimeout) return false;
        if (wait && now - lastWait >= tick) {
            if (!wait()) return false;
            lastWait = Clock::now();
        }
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(tick.count()), nullptr) != CURLM_OK)
            return false;
    }

    CURLcode result = CURLE_FAILED_INIT;
    int queued = 0;
    while (const CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
    }
    return result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.capped);
}

} // namespace platform::detail
