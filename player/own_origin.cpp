// The gateway's own origin: its files served.

#include "player/own_origin.h"

#include "platform/ascii.h"

#include <fstream>

namespace player {
namespace {

// A white movie of one frame, 16 x 16 pixels: the player loads it while the
// view is idle, so that Ruffle's WebAssembly is ready before the first module.
constexpr std::string_view kBlankMovie{
    "\x46\x57\x53\x0A\x1E\x00\x00\x00\x80\x00\x00\x0A\x00\x00\x00"
    "\x0A\x00\x00\x18\x01\x00\x43\x02\xFF\xFF\xFF\x40\x00\x00\x00",
    30};

// The player page runs only its own scripts and Ruffle's, each a file of
// this origin (no script in a page, none made from text); movies reach the
// web through this gateway alone (it is the engine's proxy), so the page may
// connect to any http(s) address. It plays in frames of itself, and nothing
// else frames it or is framed.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self' http: https:; "
    "img-src 'self' data: blob: http: https:; media-src 'self' data: blob: http: https:; "
    "font-src 'self' data:; worker-src 'self' blob:; frame-src 'self'; frame-ancestors 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

constexpr std::string_view kRuffle = "/ruffle/";
// Files that do not change while the program runs (the build it ships); the
// engine keeps them in memory only, its profile being off the record.
constexpr std::string_view kKept = "max-age=31536000, immutable";

bool isSafeFileName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name)
        if (!platform::isAlnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

std::string_view typeOfFile(std::string_view name) {
    if (name.ends_with(".js")) return "text/javascript";
    if (name.ends_with(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

} // namespace

OwnOrigin::OwnOrigin(std::string origin, const std::vector<PageFile>& files,
                     std::filesystem::path ruffleDir)
    : origin_(std::move(origin))
    , ruffleDir_(std::move(ruffleDir)) {
    for (const PageFile& file : files)
        files_.emplace(file.path, file.bytes);
}

bool OwnOrigin::holds(std::string_view target) const {
    return target.starts_with(origin_) &&
           (target.size() == origin_.size() || target[origin_.size()] == '/');
}

Answer OwnOrigin::answer(const Request& request) const {
    if (request.method != "GET" && request.method != "HEAD") return plainAnswer(405, "");
    // The target's path, without its query.
    std::string_view path = std::string_view(request.target).substr(origin_.size());
    path = path.substr(0, path.find_first_of("?#"));
    Answer answer = fileAnswer(request, path);
    // Counted where it served one of its files: the paths counted are its
    // files', never what a page or movie makes up.
    if (answer.status == 200) {
        const std::lock_guard lock(answersMutex_);
        ++answers_[std::string(path)];
    }
    return answer;
}

Answer OwnOrigin::fileAnswer(const Request& request, std::string_view path) const {
    Answer answer;
    answer.headOnly = request.method == "HEAD";
    answer.headers = {{"Cache-Control", "no-store"}};
    if (const auto file = files_.find(path); file != files_.end()) {
        if (path.ends_with(".html")) {
            answer.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
            answer.headers.emplace_back("Content-Security-Policy", std::string(kPagePolicy));
            // Every request of a page names its play, by the page's whole address.
            answer.headers.emplace_back("Referrer-Policy", "unsafe-url");
        } else {
            // The program's scripts: kept, as Ruffle's are.
            answer.headers = {{"Cache-Control", std::string(kKept)},
                              {"Content-Type", std::string(typeOfFile(path))}};
        }
        answer.body = file->second;
        return answer;
    }
    if (path == "/blank.swf") {
        answer.headers.emplace_back("Content-Type", "application/x-shockwave-flash");
        answer.body = kBlankMovie;
        return answer;
    }
    if (path.starts_with(kRuffle) && isSafeFileName(path.substr(kRuffle.size()))) {
        const std::string_view name = path.substr(kRuffle.size());
        // Read in one go: Ruffle's WebAssembly is 14 MB, and a read byte by
        // byte held the gateway for tens of milliseconds. Only a file: a
        // folder opens too.
        const std::filesystem::path onDisk = ruffleDir_ / std::string(name);
        std::error_code error;
        const bool isFile = std::filesystem::is_regular_file(onDisk, error);
        const std::uintmax_t size = isFile ? std::filesystem::file_size(onDisk, error) : 0;
        if (isFile && !error) {
            answer.body.resize(size);
            std::ifstream file(onDisk, std::ios::binary);
            if (file.read(answer.body.data(), static_cast<std::streamsize>(size))) {
                // Kept: a frame readied for the next plays fetches nothing
                // the page fetched before.
                answer.headers = {{"Cache-Control", std::string(kKept)},
                                  {"Content-Type", std::string(typeOfFile(name))}};
                return answer;
            }
        }
    }
    return plainAnswer(404, "");
}

int OwnOrigin::answers(std::string_view path) const {
    const std::lock_guard lock(answersMutex_);
    const auto found = answers_.find(path);
    return found == answers_.end() ? 0 : found->second;
}

} // namespace player
