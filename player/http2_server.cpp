// One tunnel's HTTP/2 to the web engine, by nghttp2: the connection's thread
// alone speaks to the session; each stream's thread makes its answer.

#include "player/http2_server.h"

#include "platform/ascii.h"
#include "player/connection_stream.h"
#include "player/http1_server.h"
#include "player/http_head.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nghttp2/nghttp2.h>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace player {
namespace {

using Clock = Http1Server::Clock;

// What one stream may hold of its body on its way in (the window the engine
// is given) and of its answer on its way out, and the connection's window.
constexpr std::int32_t kStreamWindow = 256 * 1024;
constexpr std::int32_t kConnectionWindow = 2 * 1024 * 1024;
constexpr std::size_t kAnswerAhead = 64 * 1024;
// How long a body's reader waits in one call: a moment, as on HTTP/1.
constexpr auto kBodyMoment = std::chrono::milliseconds{50};
// How often the connection looks at the server's stop while nothing happens.
constexpr int kLookMs = 250;

// Headers that say how an HTTP/1 connection goes on: HTTP/2 has none of them.
bool isConnectionHeader(std::string_view name) {
    for (const std::string_view own : {"connection", "keep-alive", "proxy-connection",
                                       "transfer-encoding", "upgrade", "te", "content-length"})
        if (platform::equalsIgnoringCase(name, own)) return true;
    return false;
}

// The head of \p answer as HTTP/2 says it: its status, its length where
// known, its headers with lower-case names, HTTP/1's connection headers left out.
std::vector<std::pair<std::string, std::string>> fieldsOf(const Answer& answer) {
    std::vector<std::pair<std::string, std::string>> fields{
        {":status", std::to_string(answer.status)}};
    if (answer.length && answer.status != 204 && answer.status != 304)
        fields.emplace_back("content-length", std::to_string(*answer.length));
    for (const auto& [name, value] : answer.headers)
        if (!isConnectionHeader(name)) fields.emplace_back(platform::lowered(name), value);
    return fields;
}

// A stream: what its request brought, and its answer on its way out. The
// connection's mutex guards everything but `thread`.
struct StreamState {
    std::int32_t id = 0;
    // The request, as its head arrives.
    std::string method, path, authority;
    HeaderList headers;
    std::size_t headBytes = 0;
    std::optional<std::size_t> length; ///< the body's announced length
    // Its body: what came and its reader has not taken, and how much of it
    // the reader took that the engine has not been told of.
    std::string bodyIn;
    std::size_t received = 0;
    std::size_t consumed = 0;
    bool bodyEnded = false;
    bool started = false; ///< its thread has been started, or it was refused
    // Its answer.
    std::optional<Answer> head;
    bool submitted = false;
    bool deferred = false; ///< nghttp2 waits for more of its body
    std::string out;
    bool outEnded = false;
    bool cut = false;
    bool closed = false; ///< the stream has ended: nothing more goes either way
    bool done = false;   ///< its thread has finished
    std::thread thread;
};

class Connection {
public:
    Connection(Stream& stream, std::string_view authority, const StreamHandler& handle,
               std::atomic<int>& answering, const std::atomic<bool>& stopping)
        : stream_(stream)
        , authority_(platform::lowered(authority))
        , handle_(handle)
        , answering_(answering)
        , stopping_(stopping)
        , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Connection() {
        {
            const std::lock_guard lock(mutex_);
            for (auto& [id, state] : streams_)
                state->closed = true;
        }
        changed_.notify_all();
        for (auto& [id, state] : streams_)
            if (state->thread.joinable()) state->thread.join();
        for (auto& state : ended_)
            if (state->thread.joinable()) state->thread.join();
        if (session_ != nullptr) nghttp2_session_del(session_);
        if (wake_ >= 0) ::close(wake_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void run();

private:
    friend class StreamResponder;

    // Tells the connection's thread that \p state has news for the engine.
    // The mutex is held.
    void notify(StreamState& state) {
        dirty_.insert(state.id);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        changed_.notify_all();
    }
    // Gives \p state \p answer, whole. The mutex is held.
    void place(StreamState& state, const Answer& answer) {
        const bool bodiless = answer.headOnly || answer.status == 204 || answer.status == 304;
        state.head = answer;
        state.head->body.clear();
        if (!answer.headOnly) state.head->length = bodiless ? 0 : answer.body.size();
        if (!bodiless) state.out = answer.body;
        state.outEnded = true;
        notify(state);
    }
    bool start();
    bool send();
    void tend();
    void begin(const std::shared_ptr<StreamState>& state);
    std::shared_ptr<StreamState> stateOf(std::int32_t id) {
        const auto found = streams_.find(id);
        return found == streams_.end() ? nullptr : found->second;
    }

    // nghttp2's callbacks, in the connection's thread.
    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self);
    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                      std::size_t length, void* self);
    static int onClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* self);
    static ssize_t readAnswer(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                              std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                              void* self);

    Stream& stream_;
    std::string authority_;
    const StreamHandler& handle_;
    std::atomic<int>& answering_;
    const std::atomic<bool>& stopping_;
    int wake_;
    nghttp2_session* session_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int32_t, std::shared_ptr<StreamState>> streams_;
    std::vector<std::shared_ptr<StreamState>> ended_; ///< closed, their threads not yet joined
    std::set<std::int32_t> dirty_;
};

// Where a stream's thread puts its answer: the connection's thread sends it
// on, the maker waiting while the engine is more than kAnswerAhead behind.
class StreamResponder final : public Responder {
public:
    StreamResponder(Connection& connection, StreamState& state)
        : c_(connection)
        , s_(state) {}

    bool whole(const Answer& answer) override {
        const std::lock_guard lock(c_.mutex_);
        if (s_.head || s_.closed) return false;
        c_.place(s_, answer);
        return true;
    }
    bool begin(const Answer& head) override {
        const std::lock_guard lock(c_.mutex_);
        if (s_.head || s_.closed) return false;
        s_.head = head;
        c_.notify(s_);
        return true;
    }
    bool piece(std::string_view bytes) override {
        std::unique_lock lock(c_.mutex_);
        c_.changed_.wait(lock, [this] { return s_.closed || s_.out.size() < kAnswerAhead; });
        if (s_.closed || !s_.head || s_.outEnded) return false;
        s_.out.append(bytes);
        c_.notify(s_);
        return true;
    }
    bool end(bool whole) override {
        const std::lock_guard lock(c_.mutex_);
        if (s_.closed || !s_.head) return false;
        s_.outEnded = true;
        s_.cut = !whole;
        c_.notify(s_);
        return true;
    }
    bool wanted() override {
        const std::lock_guard lock(c_.mutex_);
        return !s_.closed;
    }

private:
    Connection& c_;
    StreamState& s_;
};

bool Connection::start() {
    if (wake_ < 0) return false;
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onData);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onClose);
    nghttp2_option* options = nullptr;
    nghttp2_option_new(&options);
    // The engine's window grows as each body's reader takes what came.
    nghttp2_option_set_no_auto_window_update(options, 1);
    const int made = nghttp2_session_server_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) return false;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeadBytes)},
    };
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) ==
               0 &&
           nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                 kConnectionWindow) == 0;
}

void Connection::run() {
    if (!start()) return;
    auto lastBusy = Clock::now();
    std::string bytes;
    while (!stopping_) {
        tend();
        if (!send()) return;
        if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0)
            return;
        bool open = false;
        {
            const std::lock_guard lock(mutex_);
            open = !streams_.empty();
        }
        const auto now = Clock::now();
        if (open) lastBusy = now;
        if (now - lastBusy >= Http1Server::kIdle) { // nothing asked for a while: a clean end
            nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                                  nghttp2_session_get_last_proc_stream_id(session_),
                                  NGHTTP2_NO_ERROR, nullptr, 0);
            send();
            return;
        }
        if (!stream_.pending()) {
            pollfd both[2] = {{stream_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(both, 2, kLookMs) < 0 && errno != EINTR) return;
            if ((both[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            if (both[0].revents == 0) continue;
        }
        bytes.clear();
        if (!stream_.readSome(bytes, Clock::now())) {
            if (stream_.timedOut()) continue; // nothing after all
            return;                           // the engine has gone
        }
        const auto used = nghttp2_session_mem_recv(
            session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (used < 0) return;
    }
}

// Writes what the session has for the engine. \returns false when the engine
// takes no more.
bool Connection::send() {
    for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!stream_.writeAll({reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)}))
            return false;
    }
}

// Hands the session what the streams' threads made since it last looked:
// heads to submit, bodies grown, bodies read, threads ended.
void Connection::tend() {
    const std::lock_guard lock(mutex_);
    for (const std::int32_t id : dirty_) {
        const std::shared_ptr<StreamState> state = stateOf(id);
        if (!state || state->closed) continue;
        if (state->consumed > 0) {
            nghttp2_session_consume(session_, id, state->consumed);
            state->consumed = 0;
        }
        if (state->head && !state->submitted) {
            state->submitted = true;
            const Answer& head = *state->head;
            if (head.status < 200) { // HTTP/2 answers have no place for it
                nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
                continue;
            }
            const std::vector<std::pair<std::string, std::string>> lines = fieldsOf(head);
            std::vector<nghttp2_nv> fields;
            for (const auto& [name, value] : lines)
                fields.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                                  name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
            const bool bodiless =
                head.headOnly || (state->outEnded && state->out.empty() && !state->cut);
            nghttp2_data_provider provider{};
            provider.read_callback = readAnswer;
            if (nghttp2_submit_response(session_, id, fields.data(), fields.size(),
                                        bodiless ? nullptr : &provider) != 0)
                nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
        } else if (state->deferred) {
            state->deferred = false;
            nghttp2_session_resume_data(session_, id);
        }
        if (state->done && !state->submitted) // it made no answer at all
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }
    dirty_.clear();
    // Threads of streams that have ended, joined once they are done.
    std::erase_if(ended_, [](const std::shared_ptr<StreamState>& state) {
        if (!state->done) return false;
        if (state->thread.joinable()) state->thread.join();
        return true;
    });
}

// Starts \p state's thread once its request can be answered, or refuses it
// unprocessed while the server answers kMaxAnswering. The mutex is held.
void Connection::begin(const std::shared_ptr<StreamState>& state) {
    state->started = true;
    if (++answering_ > kMaxAnswering) {
        --answering_;
        state->done = state->submitted = true;
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, state->id, NGHTTP2_REFUSED_STREAM);
        return;
    }
    Request request;
    request.method = state->method;
    request.target = state->path;
    request.headers = state->headers;
    request.headers.emplace_back("Host", state->authority);
    if (state->length && !state->bodyEnded) {
        StreamState* s = state.get();
        request.bodyStream = platform::BodyStream{
            *state->length, [this, s, due = Clock::now() + Http1Server::kIdle](
                                std::string& into, std::size_t max) mutable {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, kBodyMoment,
                                  [s] { return s->closed || !s->bodyIn.empty() || s->bodyEnded; });
                if (s->closed) return false;
                if (s->bodyIn.empty()) return !s->bodyEnded && Clock::now() < due;
                const std::size_t n = std::min(max, s->bodyIn.size());
                into.append(s->bodyIn, 0, n);
                s->bodyIn.erase(0, n);
                s->consumed += n;
                due = Clock::now() + Http1Server::kIdle; // each piece within the idle time
                notify(*s);
                return true;
            }};
    } else {
        request.body = std::move(state->bodyIn);
        state->bodyIn.clear();
    }
    state->thread = std::thread([this, state, request = std::move(request)]() mutable {
        StreamResponder responder(*this, *state);
        handle_(request, responder);
        const std::lock_guard lock(mutex_);
        if (state->head && !state->outEnded) state->cut = state->outEnded = true;
        state->done = true;
        --answering_;
        // What it left of its body is dropped, and the engine may send the rest.
        state->consumed += state->bodyIn.size();
        state->bodyIn.clear();
        notify(*state);
    });
}

int Connection::onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& c = *static_cast<Connection*>(self);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto state = std::make_shared<StreamState>();
    state->id = frame->hd.stream_id;
    const std::lock_guard lock(c.mutex_);
    c.streams_[state->id] = state;
    return 0;
}

int Connection::onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                         std::uint8_t, void* self) {
    auto& c = *static_cast<Connection*>(self);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    const std::lock_guard lock(c.mutex_);
    const std::shared_ptr<StreamState> state = c.stateOf(frame->hd.stream_id);
    if (!state) return 0;
    state->headBytes += nameLength + valueLength + 4;
    if (state->headBytes > kMaxHeadBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::string_view n(reinterpret_cast<const char*>(name), nameLength);
    const std::string_view v(reinterpret_cast<const char*>(value), valueLength);
    if (n == ":method") {
        state->method = v;
    } else if (n == ":path") {
        state->path = v;
    } else if (n == ":authority") {
        state->authority = v;
    } else if (n.starts_with(':')) {
        return 0; // :scheme is the tunnel's
    } else if (n == "host") {
        if (state->authority.empty()) state->authority = v;
    } else if (n == "cookie") { // HTTP/2 may split it; HTTP/1 has one
        const auto joined = std::find_if(state->headers.begin(), state->headers.end(),
                                         [](const auto& h) { return h.first == "cookie"; });
        if (joined != state->headers.end())
            joined->second += "; " + std::string(v);
        else
            state->headers.emplace_back(n, v);
    } else {
        if (n == "content-length") {
            std::size_t length = 0;
            const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), length);
            if (error != std::errc{} || end != v.data() + v.size() ||
                (state->length && *state->length != length))
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            state->length = length;
        }
        state->headers.emplace_back(n, v);
    }
    return 0;
}

int Connection::onFrame(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    auto& c = *static_cast<Connection*>(self);
    const std::int32_t id = frame->hd.stream_id;
    const bool last = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    const std::lock_guard lock(c.mutex_);
    const std::shared_ptr<StreamState> state = c.stateOf(id);
    if (!state || state->closed) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        const auto refuse = [&](int status) {
            state->started = state->done = true;
            c.place(*state, plainAnswer(status, ""));
            return 0;
        };
        // Another origin's (the port https takes by itself may be written or not).
        std::string authority = platform::lowered(state->authority);
        if (authority.ends_with(":443")) authority.resize(authority.size() - 4);
        if (authority != c.authority_) return refuse(421);
        if (state->length && *state->length > kMaxRequestBodyBytes) return refuse(413);
        if (last) state->bodyEnded = true;
        if (last || state->length) c.begin(state); // else its body comes whole first
    } else if (frame->hd.type == NGHTTP2_DATA && last) {
        if (state->done) return 0; // answered already: what it sent was dropped
        state->bodyEnded = true;
        if (state->length && state->received != *state->length) {
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_PROTOCOL_ERROR);
            return 0;
        }
        if (!state->started) c.begin(state);
        c.changed_.notify_all();
    }
    return 0;
}

int Connection::onData(nghttp2_session* session, std::uint8_t, std::int32_t id,
                       const std::uint8_t* data, std::size_t length, void* self) {
    auto& c = *static_cast<Connection*>(self);
    const std::lock_guard lock(c.mutex_);
    const std::shared_ptr<StreamState> state = c.stateOf(id);
    if (!state || state->closed || state->done) { // nobody reads it: let it come, and drop it
        nghttp2_session_consume(session, id, length);
        return 0;
    }
    state->received += length;
    if (state->received > state->length.value_or(kMaxRequestBodyBytes)) {
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
        return 0;
    }
    state->bodyIn.append(reinterpret_cast<const char*>(data), length);
    // A body that comes whole before its request starts is taken as it comes.
    if (!state->started) nghttp2_session_consume(session, id, length);
    c.changed_.notify_all();
    return 0;
}

int Connection::onClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
    auto& c = *static_cast<Connection*>(self);
    const std::lock_guard lock(c.mutex_);
    const std::shared_ptr<StreamState> state = c.stateOf(id);
    if (!state) return 0;
    state->closed = true;
    c.streams_.erase(id);
    if (state->thread.joinable()) c.ended_.push_back(state);
    c.changed_.notify_all();
    return 0;
}

ssize_t Connection::readAnswer(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                               std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                               void* self) {
    auto& c = *static_cast<Connection*>(self);
    const std::lock_guard lock(c.mutex_);
    const std::shared_ptr<StreamState> state = c.stateOf(id);
    if (!state) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::size_t n = std::min(length, state->out.size());
    std::copy_n(state->out.data(), n, buffer);
    state->out.erase(0, n);
    c.changed_.notify_all(); // room for its maker
    if (state->out.empty() && state->outEnded) {
        if (state->cut) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE; // the engine sees it fail
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    } else if (n == 0) {
        state->deferred = true;
        return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(n);
}

} // namespace

void serveHttp2(Stream& stream, std::string_view authority, const StreamHandler& handle,
                std::atomic<int>& answering, const std::atomic<bool>& stopping) {
    Connection(stream, authority, handle, answering, stopping).run();
}

} // namespace player
