#pragma once

// A Node.js script of the tests' or benchmarks' own, run as a server: it
// prints its port on its first line, may print more lines after, and ends
// when its standard input does.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class NodeProcess {
public:
    /// Runs \p node with \p script and \p arguments; each line it prints after
    /// its port goes to \p onLine (from a thread of its own), where given.
    NodeProcess(const char* node, const char* script, const std::vector<std::string>& arguments,
                std::function<void(const std::string&)> onLine = {}) {
        int out[2];
        int in[2];
        if (::pipe(out) != 0) return;
        if (::pipe(in) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        std::vector<char*> argv{const_cast<char*>(node), const_cast<char*>(script)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execvp(node, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
        char line[512];
        if (output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr)
            port_ = std::atoi(line);
        reader_ = std::thread([this, onLine = std::move(onLine)] {
            char got[512];
            while (output_ != nullptr && std::fgets(got, sizeof got, output_) != nullptr)
                if (onLine) onLine(got);
        });
    }
    ~NodeProcess() {
        if (input_ >= 0) ::close(input_); // it ends with its input
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (output_ != nullptr) std::fclose(output_);
    }
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    /// The port it printed, or 0 when it did not start.
    [[nodiscard]] int port() const { return port_; }
    /// Writes \p line, and a line end, to its input.
    void say(const std::string& line) {
        const std::string whole = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(input_, whole.data(), whole.size());
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::FILE* output_ = nullptr;
    int port_ = 0;
    std::thread reader_;
};

} // namespace testsupport
