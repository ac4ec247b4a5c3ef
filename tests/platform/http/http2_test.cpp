// A partition against an HTTP/2 server over TLS on loopback (Node's http2
// module, tests/support/h2_server.js), trusted through the system's bundle in
// a mount namespace of this test's own (tests/support/with_test_ca.sh): many
// requests on one connection, a refused stream sent again, a request after a
// GOAWAY sent again on a new connection.

#include "platform/http/http_exchange.h"
#include "platform/http/partition.h"
#include "platform/http/raw_connection.h"
#include "tests/support/node_process.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::HttpResponse;
using platform::Partition;

// A Node server (\p script, given the test's key and certificate), for as
// long as the object lives.
class NodeServer {
public:
    explicit NodeServer(const char* script = SWFSCOUT_H2_SERVER)
        : process_(SWFSCOUT_NODE, script, arguments()) {}

    [[nodiscard]] bool running() const { return process_.port() > 0; }
    [[nodiscard]] std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(process_.port()) + path;
    }
    /// The server's counts, asked on a connection of its own.
    [[nodiscard]] std::string counts() const { return get(nullptr, "/count").body; }

    /// GET \p path in \p partition (none: a connection of its own).
    [[nodiscard]] HttpResponse get(Partition* partition, const std::string& path) const {
        std::string body;
        platform::HttpReceiver keep;
        keep.body = [&body](std::string_view piece) {
            body.append(piece);
            return true;
        };
        HttpResponse response =
            platform::httpExchange({"GET", url(path), {}, {}}, {}, {}, nullptr, keep, partition);
        response.body = body;
        return response;
    }

private:
    static std::vector<std::string> arguments() {
        const char* tls = std::getenv("SWFSCOUT_TEST_TLS_DIR");
        const std::string dir = tls != nullptr ? tls : "/nonexistent";
        return {dir + "/key.pem", dir + "/cert.pem"};
    }
    testsupport::NodeProcess process_;
};

class Http2Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("SWFSCOUT_TEST_TLS_DIR"), nullptr)
            << "run through tests/support/with_test_ca.sh";
        ASSERT_TRUE(server_.running());
    }
    // \p many GETs of /n0, /n1, … at once in \p partition; \returns how many were answered.
    int getAtOnce(Partition& partition, int many) {
        std::vector<std::future<bool>> asked;
        for (int i = 0; i < many; ++i)
            asked.push_back(std::async(std::launch::async, [&, i] {
                const std::string path = "/n" + std::to_string(i);
                const HttpResponse answer = server_.get(&partition, path);
                return answer.complete && answer.status == 200 && answer.body == "ok " + path;
            }));
        int answered = 0;
        for (auto& one : asked)
            answered += one.get() ? 1 : 0;
        return answered;
    }

    NodeServer server_;
};

TEST_F(Http2Test, ThirtyRequestsAtOnceShareOneConnection) {
    Partition partition;
    EXPECT_EQ(getAtOnce(partition, 30), 30);
    EXPECT_EQ(partition.connectionsOpened(), 1);
}

// A stream the server refused unprocessed goes out again; one refused every
// time fails after a few tries.
TEST_F(Http2Test, ARefusedStreamIsSentAgain) {
    Partition partition;
    ASSERT_EQ(server_.get(&partition, "/refuse/5").body, "ok");
    EXPECT_EQ(getAtOnce(partition, 10), 10);
    const HttpResponse refused = server_.get(&partition, "/always-refused");
    EXPECT_FALSE(refused.complete);
    const std::string counts = server_.counts();
    const std::size_t at = counts.find("\"/always-refused\":");
    ASSERT_NE(at, std::string::npos) << counts;
    const int tries = std::atoi(counts.c_str() + at + 18);
    EXPECT_GE(tries, 2) << counts;
    EXPECT_LE(tries, 6) << counts;
}

// A request on a connection the server has closed with a GOAWAY goes out
// again on a new one; another partition never uses the partition's connection.
TEST_F(Http2Test, AfterAGoawayARequestGoesOutOnANewConnection) {
    Partition first;
    Partition second;
    EXPECT_EQ(server_.get(&first, "/closing").body, "ok");
    EXPECT_EQ(server_.get(&first, "/a").body, "ok /a");
    EXPECT_EQ(server_.get(&first, "/b").body, "ok /b");
    EXPECT_EQ(server_.get(&second, "/c").body, "ok /c");
    EXPECT_EQ(first.connectionsOpened(), 2);
    EXPECT_EQ(second.connectionsOpened(), 1);
}

// An idle HTTP/2 connection may hear from its server (a PING, SETTINGS): it is
// kept, where an HTTP/1 connection that spoke while idle is not.
TEST_F(Http2Test, AnIdleHttp2ConnectionThatHearsAPingIsKept) {
    Partition partition;
    EXPECT_EQ(server_.get(&partition, "/pinging").body, "ok");
    bool pinged = false;
    for (int i = 0; i < 200 && !pinged; ++i) { // the server's word that it sent it
        pinged = server_.counts().find("\"pings\":1,") != std::string::npos;
        if (!pinged) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    ASSERT_TRUE(pinged) << server_.counts();
    EXPECT_EQ(server_.get(&partition, "/after").body, "ok /after");
    EXPECT_EQ(partition.connectionsOpened(), 1);
}

// A connection that leaves HTTP (a wss:// WebSocket's), made over TLS with the
// partition's sessions: the bytes pass as they are, both ways.
TEST_F(Http2Test, ARawConnectionCarriesBytesOverTls) {
    NodeServer echo(SWFSCOUT_TLS_ECHO);
    ASSERT_TRUE(echo.running());
    auto partition = std::make_shared<Partition>();
    platform::RawConnection connection(echo.url("/"), {}, {}, nullptr, partition);
    ASSERT_TRUE(connection.connected());
    for (const std::string message : {"hello", "and again"}) {
        ASSERT_TRUE(connection.sendAll(message, std::chrono::seconds{5}));
        std::string got;
        for (int i = 0; i < 100 && got.size() < message.size(); ++i)
            ASSERT_TRUE(connection.receive(got, std::chrono::milliseconds{50}));
        EXPECT_EQ(got, message);
    }
}

} // namespace
