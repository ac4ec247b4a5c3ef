// A network partition: one libcurl multi handle, driven by a thread of its own.

#include "platform/http/partition.h"

#include "platform/http/connection_guard.h"
#include "platform/http/socket_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How much of an answer waits for its reader before its transfer is paused.
constexpr std::size_t kBuffered = 256 * 1024;
// How much of a head waits for its reader at most (the reader's own bound is lower).
constexpr std::size_t kHeadBytes = 512 * 1024;
// How often the loop looks at its idle connections without being asked.
constexpr auto kSweepEvery = std::chrono::seconds{1};
// How often the asking thread looks at its wait() and the stall time-out.
constexpr auto kTick = std::chrono::milliseconds{50};

// scheme://host[:port] of \p url, as written: what the per-origin counts go by.
std::string originOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return std::string(url.substr(0, end));
}

// Whether bytes wait unread on \p fd.
bool bytesWaiting(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

int localPortOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return portOf(reinterpret_cast<const sockaddr&>(address));
}

} // namespace

// One transfer of the partition: filled by the loop, emptied by the thread
// that asked for it, under its own lock.
struct Partition::Job {
    CURL* easy = nullptr;
    Partition* partition = nullptr;
    std::string origin;
    std::optional<detail::GuardedConnections> guarded;

    std::mutex mutex;
    std::condition_variable changed;
    struct Piece {
        bool header = false;
        std::string bytes;
    };
    std::deque<Piece> pieces; ///< header lines and body bytes, in order
    std::size_t queued = 0;   ///< bytes in pieces
    bool paused = false;      ///< its transfer waits for the reader
    bool started = false;     ///< its turn came (set once)
    bool done = false;
    CURLcode result = CURLE_OK;
    bool stale = false;     ///< refused before it went out: its kept connection had bytes waiting
    bool reused = false;    ///< its connection had served before
    std::string upload;     ///< of the request's body, read and not yet sent
    std::size_t toRead = 0; ///< of the request's body, not yet read
    bool uploadPaused = false; ///< its transfer waits for the body's next piece
    bool uploadBegun = false;  ///< a piece of its body was read: it is never sent again
    char error[CURL_ERROR_SIZE] = {};

    // The loop's own.
    int fd = -1;
    std::uint64_t socketId = 0;
    bool inMulti = false;
};

// The share's data, each under a lock of its own.
struct Partition::ShareLocks {
    std::mutex byData[CURL_LOCK_DATA_LAST];
};

namespace {

void lockData(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<std::mutex*>(user)[data].lock();
}

void unlockData(CURL*, curl_lock_data data, void* user) {
    static_cast<std::mutex*>(user)[data].unlock();
}

} // namespace

Partition::Partition() {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return;
    // Many transfers to one HTTP/2 server share its connection; the bounds per
    // origin are ours (libcurl counts a proxy's connections as one host's).
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
    multi_ = multi;
    // DNS answers and TLS sessions are shared by the partition's transfers
    // (its connections are the multi handle's), and by no one else.
    shareLocks_ = std::make_unique<ShareLocks>();
    CURLSH* share = curl_share_init();
    if (share != nullptr && curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockData) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockData) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_USERDATA, shareLocks_->byData) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK)
        share_ = share;
    else if (share != nullptr)
        curl_share_cleanup(share);
    lastSweep_ = Clock::now();
    thread_ = std::thread([this] { loop(); });
}

Partition::~Partition() {
    close();
    if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

void Partition::close() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
    std::thread thread;
    {
        const std::lock_guard lock(mutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

bool Partition::idle() const {
    const std::lock_guard lock(mutex_);
    return waiting_ == 0;
}

int Partition::connectionsOpened() const {
    return opened_.load();
}

void Partition::post(Command command) {
    {
        const std::lock_guard lock(mutex_);
        if (!closing_ && multi_ != nullptr) {
            if (command.kind == Command::Kind::Add) ++waiting_;
            commands_.push_back(std::move(command)); // its job moved out: none left here
        }
    }
    if (command.job) { // closed: nothing runs
        if (command.kind == Command::Kind::Add) {
            const std::lock_guard lock(command.job->mutex);
            command.job->done = true;
            command.job->result = CURLE_ABORTED_BY_CALLBACK;
            command.job->changed.notify_all();
        }
        return;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Drives every transfer: takes the asking threads' commands, moves bytes,
// hands finished transfers back, and looks after the idle connections.
void Partition::loop() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    std::vector<Command> commands;
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (closing_) break;
            commands.swap(commands_);
        }
        const auto now = Clock::now();
        bool swept = false;
        for (Command& command : commands) {
            Job& job = *command.job;
            switch (command.kind) {
            case Command::Kind::Add: {
                if (!swept) sweep(now); // no idle connection with bytes waiting is taken
                swept = true;
                const bool speaksHttp2 = http2_[job.origin];
                if (perOrigin_[job.origin] >= (speaksHttp2 ? kStreamsPerOrigin : kPerOrigin)) {
                    queued_[job.origin].push_back(command.job);
                    break;
                }
                start(command.job);
                break;
            }
            case Command::Kind::Remove:
                if (job.inMulti) {
                    curl_multi_remove_handle(multi, job.easy);
                    job.inMulti = false;
                    release(job);
                    std::erase(running_, command.job);
                    finish(command.job, CURLE_ABORTED_BY_CALLBACK);
                    admitWaiting(job.origin);
                } else if (auto queue = queued_.find(job.origin);
                           queue != queued_.end() && std::erase(queue->second, command.job) > 0) {
                    finish(command.job, CURLE_ABORTED_BY_CALLBACK);
                } // else it ended already

                break;
            case Command::Kind::Resume:
                if (job.inMulti) {
                    {
                        const std::lock_guard lock(job.mutex);
                        job.paused = job.uploadPaused = false;
                    }
                    curl_easy_pause(job.easy, CURLPAUSE_CONT);
                }
                break;
            }
        }
        commands.clear();

        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            const auto found = std::find_if(running_.begin(), running_.end(),
                                            [easy](const auto& job) { return job->easy == easy; });
            if (found == running_.end()) continue;
            const std::shared_ptr<Job> job = *found;
            running_.erase(found);
            long version = 0;
            curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
            if (version == CURL_HTTP_VERSION_2_0) http2_[job->origin] = true;
            release(*job, version == CURL_HTTP_VERSION_2_0);
            curl_multi_remove_handle(multi, easy);
            job->inMulti = false;
            finish(job, result);
            admitWaiting(job->origin);
        }
        for (const std::string& origin : std::exchange(learned_, {}))
            admitWaiting(origin);
        if (Clock::now() - lastSweep_ >= kSweepEvery) sweep(Clock::now());
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    // Closed: every transfer ends now, and every connection with it.
    for (const std::shared_ptr<Job>& job : running_) {
        curl_multi_remove_handle(multi, job->easy);
        job->inMulti = false;
        finish(job, CURLE_ABORTED_BY_CALLBACK);
    }
    running_.clear();
    for (auto& [origin, queue] : queued_)
        for (const std::shared_ptr<Job>& job : queue)
            finish(job, CURLE_ABORTED_BY_CALLBACK);
    queued_.clear();
    std::vector<Command> late;
    {
        const std::lock_guard lock(mutex_);
        late.swap(commands_);
    }
    for (const Command& command : late)
        if (command.kind == Command::Kind::Add) finish(command.job, CURLE_ABORTED_BY_CALLBACK);
    curl_multi_cleanup(multi);
}

void Partition::start(const std::shared_ptr<Job>& job) {
    ++perOrigin_[job->origin];
    {
        const std::lock_guard lock(job->mutex);
        job->started = true;
        job->changed.notify_all();
    }
    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), job->easy) != CURLM_OK) {
        --perOrigin_[job->origin];
        finish(job, CURLE_FAILED_INIT);
        return;
    }
    job->inMulti = true;
    running_.push_back(job);
}

void Partition::admitWaiting(const std::string& origin) {
    auto queue = queued_.find(origin);
    const int bound = http2_[origin] ? kStreamsPerOrigin : kPerOrigin;
    while (queue != queued_.end() && !queue->second.empty() && perOrigin_[origin] < bound) {
        std::shared_ptr<Job> next = std::move(queue->second.front());
        queue->second.pop_front();
        start(next);
    }
    if (queue != queued_.end() && queue->second.empty()) queued_.erase(queue);
}

void Partition::finish(const std::shared_ptr<Job>& job, int result) {
    {
        const std::lock_guard lock(job->mutex);
        job->done = true;
        job->result = static_cast<CURLcode>(result);
        job->changed.notify_all();
    }
    const std::lock_guard lock(mutex_);
    --waiting_;
}

// A transfer leaves its connection (and its origin's count): the connection
// is idle from now on, unless another stream still runs on it. \p http2: the
// connection spoke HTTP/2 (a frame may come while it idles).
void Partition::release(Job& job, bool http2) {
    if (auto count = perOrigin_.find(job.origin); count != perOrigin_.end() && count->second > 0)
        --count->second;
    if (job.fd < 0) return;
    const auto socket = sockets_.find(job.fd);
    if (socket != sockets_.end() && socket->second.id == job.socketId) {
        Socket& s = socket->second;
        if (s.busy > 0) --s.busy;
        s.served = true;
        s.http2 = s.http2 || http2;
        s.idleSince = Clock::now();
    }
    job.fd = -1;
}

// Closes the idle connections that received bytes nobody asked for, or that
// stayed unused too long: shut down, libcurl finds them dead and never sends
// on them again.
void Partition::sweep(Clock::time_point now) {
    lastSweep_ = now;
    for (auto& [fd, socket] : sockets_) {
        if (socket.busy > 0 || !socket.served || socket.closing) continue;
        if ((!socket.http2 && bytesWaiting(fd)) || now - socket.idleSince >= kIdleLimit) {
            ::shutdown(fd, SHUT_RDWR);
            socket.closing = true;
        }
    }
}

// The socket of the connection whose local end is \p localPort, or -1.
int Partition::socketAt(int localPort) {
    for (auto& [fd, socket] : sockets_) {
        if (socket.localPort == 0) socket.localPort = localPortOf(fd);
        if (socket.localPort == localPort) return fd;
    }
    return -1;
}

int Partition::onSocket(void* user, int fd, int purpose) {
    auto* partition = static_cast<Partition*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN) {
        partition->sockets_[fd] = Socket{partition->nextSocket_++, 0, 0, false, false, false, {}};
        ++partition->opened_;
    }
    return CURL_SOCKOPT_OK;
}

int Partition::onClose(void* user, int fd) {
    static_cast<Partition*>(user)->sockets_.erase(fd);
    return ::close(fd);
}

// Before a request goes out on a connection, new or kept: a kept HTTP/1
// connection that received bytes while idle is closed and the request goes
// out again on a new one; then the request's guard judges the address connected.
int Partition::beforeRequest(void* user, char* peerIp, char*, int peerPort, int localPort) {
    Job& job = *static_cast<Job*>(user);
    Partition& partition = *job.partition;
    if (const int fd = partition.socketAt(localPort); fd >= 0 && job.fd != fd) {
        Socket& socket = partition.sockets_[fd];
        if (socket.served && !socket.http2 && socket.busy == 0 && bytesWaiting(fd)) {
            ::shutdown(fd, SHUT_RDWR);
            socket.closing = true;
            const std::lock_guard lock(job.mutex);
            job.stale = true;
            return CURL_PREREQFUNC_ABORT;
        }
        job.fd = fd;
        job.reused = socket.served;
        job.socketId = socket.id;
        ++socket.busy;
    }
    if (!job.guarded) return CURL_PREREQFUNC_OK;
    const std::optional<sockaddr_storage> peer = endpointOf(peerIp, peerPort);
    return peer && job.guarded->allows(reinterpret_cast<const sockaddr&>(*peer), true)
               ? CURL_PREREQFUNC_OK
               : CURL_PREREQFUNC_ABORT;
}

std::size_t Partition::onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    Job& job = *static_cast<Job*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/2") && !std::exchange(job.partition->http2_[job.origin], true))
        job.partition->learned_.push_back(job.origin);
    const std::lock_guard lock(job.mutex);
    if (job.queued + n > kHeadBytes) return 0; // the reader takes none of it anyway
    job.pieces.push_back({true, std::string(line)});
    job.queued += n;
    job.changed.notify_all();
    return n;
}

std::size_t Partition::onBody(char* data, std::size_t size, std::size_t count, void* user) {
    Job& job = *static_cast<Job*>(user);
    const std::size_t n = size * count;
    const std::lock_guard lock(job.mutex);
    if (job.queued >= kBuffered) { // the reader is behind: wait for it
        job.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!job.pieces.empty() && !job.pieces.back().header)
        job.pieces.back().bytes.append(data, n);
    else
        job.pieces.push_back({false, std::string(data, n)});
    job.queued += n;
    job.changed.notify_all();
    return n;
}

// Gives libcurl what the asking thread read of the request's body; with
// none there yet, the transfer waits for it.
std::size_t Partition::onUpload(char* data, std::size_t size, std::size_t count, void* user) {
    Job& job = *static_cast<Job*>(user);
    const std::lock_guard lock(job.mutex);
    if (job.upload.empty()) {
        if (job.toRead == 0) return 0; // all of it sent
        job.uploadPaused = true;
        job.changed.notify_all();
        return CURL_READFUNC_PAUSE;
    }
    const std::size_t n = std::min(size * count, job.upload.size());
    std::copy_n(job.upload.begin(), n, data);
    job.upload.erase(0, n);
    job.changed.notify_all();
    return n;
}

namespace detail {
namespace {

// Whether a request that failed with \p result on a kept connection, before
// any of its answer came, may go out again: the connection failed, not the
// request's bounds or checks, and the request may be sent twice.
bool mayRetry(CURL* easy, CURLcode result, std::string_view error) {
    // libcurl's own tries (a refused stream's) are not made again.
    if (error.find("giving up") != std::string_view::npos) return false;
    const char* method = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_METHOD, &method);
    const std::string_view m = method != nullptr ? method : "";
    const bool idempotent =
        m == "GET" || m == "HEAD" || m == "PUT" || m == "DELETE" || m == "OPTIONS";
    return idempotent &&
           (result == CURLE_HTTP2 || result == CURLE_HTTP2_STREAM || result == CURLE_SEND_ERROR ||
            result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING);
}

} // namespace

bool runTransfer(Partition& partition, void* handle, const HeaderLine& header,
                 const BodyWriter& write, const HttpLimits& limits, const HttpWait& wait,
                 const Guard* guard, const BodyStream* upload) {
    CURL* easy = static_cast<CURL*>(handle);
    auto job = std::make_shared<Partition::Job>();
    if (upload != nullptr) {
        job->toRead = upload->length;
        if (curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Partition::onUpload) != CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_READDATA, job.get()) != CURLE_OK)
            return false;
    }
    job->easy = easy;
    job->partition = &partition;
    const char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    job->origin = originOf(url != nullptr ? url : "");
    if (guard != nullptr && !job->guarded.emplace(easy, *guard).installed()) return false;
    const bool https = job->origin.starts_with("https:");
    if (!setCommonOptions(easy, limits) ||
        (partition.share_ != nullptr &&
         curl_easy_setopt(easy, CURLOPT_SHARE, partition.share_) != CURLE_OK) ||
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Partition::onHeader) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, job.get()) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Partition::onBody) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, job.get()) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->error) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Partition::onSocket) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &partition) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Partition::onClose) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &partition) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Partition::beforeRequest) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, job.get()) != CURLE_OK ||
        // An https request waits for a connection that may carry it beside
        // others rather than opening one more.
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, https ? 1L : 0L) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                         static_cast<long>(Partition::kIdleLimit.count())) != CURLE_OK)
        return false;

    std::size_t room = limits.maxBodyBytes;
    bool capped = false;
    for (int attempt = 0;; ++attempt) {
        partition.post({Partition::Command::Kind::Add, job});
        bool delivered = false; // anything of the answer reached the reader
        bool abandoned = false;
        // The whole exchange's time counts from here, its turn waited for included.
        const auto deadline = Clock::now() + limits.totalTimeout;
        auto lastByte = Clock::now();
        auto lastWait = Clock::now();
        bool counting = false; // the stall time counts from the transfer's turn
        std::deque<Partition::Job::Piece> taken;
        for (;;) {
            bool done = false;
            bool paused = false;
            // The body's next piece, read while the partition holds room for
            // it (the reader waits a moment at most).
            bool feeding = false;
            if (upload != nullptr) {
                std::size_t free = 0;
                {
                    const std::lock_guard lock(job->mutex);
                    if (job->toRead > 0 && job->upload.size() < kBuffered)
                        free = std::min(job->toRead, kBuffered - job->upload.size());
                }
                if (free > 0) {
                    std::string piece;
                    if (!upload->read(piece, std::min<std::size_t>(free, 64 * 1024))) {
                        abandoned = true;
                    } else if (!piece.empty()) {
                        piece.resize(std::min(piece.size(), free));
                        const std::lock_guard lock(job->mutex);
                        job->upload += piece;
                        job->toRead -= piece.size();
                        job->uploadBegun = true;
                        lastByte = Clock::now(); // the body moves
                    }
                    feeding = true;
                }
            }
            {
                std::unique_lock lock(job->mutex);
                if (!feeding && !abandoned)
                    job->changed.wait_for(lock, kTick, [&] {
                        return job->done || !job->pieces.empty() ||
                               (job->uploadPaused && (!job->upload.empty() || job->toRead == 0)) ||
                               (upload != nullptr && job->toRead > 0 &&
                                job->upload.size() < kBuffered / 2);
                    });
                taken.swap(job->pieces);
                job->queued = 0;
                paused = job->paused ||
                         (job->uploadPaused && (!job->upload.empty() || job->toRead == 0));
                done = job->done;
                if (job->started && !counting) {
                    counting = true;
                    lastByte = Clock::now();
                }
            }
            bool keep = true;
            for (Partition::Job::Piece& piece : taken) {
                delivered = true;
                if (piece.header) {
                    keep = !header || header(piece.bytes);
                } else {
                    const std::size_t n = std::min(piece.bytes.size(), room);
                    keep = n == 0 || write(std::string_view(piece.bytes).substr(0, n));
                    room -= n;
                    if (keep && n < piece.bytes.size()) {
                        capped = true;
                        keep = false;
                    }
                }
                if (!keep) break;
            }
            const bool moved = !taken.empty();
            taken.clear();
            const auto now = Clock::now();
            if (moved) lastByte = now; // after the reader took it: its time is not the server's
            if (done) break;
            if (!keep || (counting && now - lastByte > limits.stallTimeout) || now > deadline)
                abandoned = true;
            if (!abandoned && wait && now - lastWait >= kTick) {
                abandoned = !wait();
                lastWait = Clock::now();
            }
            if (abandoned) {
                partition.post({Partition::Command::Kind::Remove, job});
                std::unique_lock lock(job->mutex);
                job->changed.wait(lock, [&] { return job->done; });
                job->pieces.clear();
                break;
            }
            if (paused) partition.post({Partition::Command::Kind::Resume, job});
        }
        if (capped) return true;
        if (abandoned) return false;
        const std::lock_guard lock(job->mutex);
        if (job->result == CURLE_OK) return true;
        // Refused before it went out, for bytes its kept connection had
        // waiting; or failed on a kept connection before any of its answer
        // came (an HTTP/2 connection the server had sent its GOAWAY on, a
        // connection closed under it): once more, on a new connection. (A
        // stream the server refused unprocessed, libcurl sends again itself.)
        if (attempt > 0 || delivered || job->uploadBegun ||
            !(job->stale || (job->reused && mayRetry(easy, job->result, job->error))))
            return false;
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        job->done = job->started = job->stale = job->paused = job->reused = false;
        job->uploadPaused = false;
        job->error[0] = '\0';
        job->result = CURLE_OK;
    }
}

} // namespace detail
} // namespace platform
