// The gateway's way to the web: the site that keys a partition, and the
// partitions of the shows, each ended with its show.

#include "platform/http/http_exchange.h"
#include "platform/http/partition.h"
#include "player/site.h"
#include "player/web_upstream.h"
#include "tests/support/local_server.h"

#include <gtest/gtest.h>

namespace {

using player::PartitionKey;
using player::ShowPartitions;

TEST(SiteOf, IsTheSchemeAndTheRegistrableDomain) {
    struct Row {
        player::Origin origin;
        const char* site;
    };
    const Row rows[] = {
        {{"https", "www.example.com", 443}, "https://example.com"},
        {{"http", "a.b.example.com", 8080}, "http://example.com"},
        {{"https", "www.example.co.uk", 8443}, "https://example.co.uk"},
        {{"https", "user.github.io", 443}, "https://user.github.io"}, // a private suffix
        {{"http", "qzone.qq.com", 80}, "http://qq.com"},
        {{"http", "127.0.0.1", 8000}, "http://127.0.0.1"},
        {{"http", "[::1]", 8000}, "http://[::1]"},
        {{"http", "localhost", 80}, "http://localhost"},
        {{"http", "com", 80}, "http://com"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.origin.host);
        EXPECT_EQ(player::siteOf(row.origin), row.site);
    }
}

// The same (show, site) key gets back the same partition, and a key differing in either part gets
// a distinct one.
TEST(ShowPartitions, AShowsPartitionsEndWithIt) {
    ShowPartitions partitions;
    const auto first = partitions.of({1, "http://a.example"});
    ASSERT_TRUE(first);
    EXPECT_EQ(partitions.of({1, "http://a.example"}), first);
    const auto otherSite = partitions.of({1, "http://b.example"});
    const auto otherShow = partitions.of({2, "http://a.example"});
    EXPECT_NE(otherSite, first);
    EXPECT_NE(otherShow, first);
    EXPECT_NE(otherShow, otherSite);

    // Show 1 ends: its partitions close, whoever holds them, and none is made again.
    testsupport::LocalServer server;
    server.onAnyGet([](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    // Each call makes one exchange through the given partition. Its complete flag shows whether
    // that partition can still carry traffic.
    const auto get = [&](platform::Partition* partition) {
        return platform::httpExchange({"GET", server.origin() + "/ok", {}, {}}, {}, {}, nullptr, {},
                                      partition);
    };
    EXPECT_TRUE(get(first.get()).complete);
    // Ending every show before 2 closes show 1's partitions even though the test still holds their
    // pointers. of() then refuses show 1 with a null, and show 2's partition keeps working.
    partitions.endBefore(2);
    EXPECT_FALSE(get(first.get()).complete);
    EXPECT_FALSE(get(otherSite.get()).complete);
    EXPECT_TRUE(get(otherShow.get()).complete);
    EXPECT_EQ(partitions.of({1, "http://a.example"}), nullptr);
    EXPECT_EQ(partitions.of({2, "http://a.example"}), otherShow);
}

// Asking for kPerShow further sites after site0 exceeds the per-show limit. The least recently
// used idle partition is dropped, so site0 then comes back as a new partition.
TEST(ShowPartitions, AShowKeepsItsLatestSites) {
    ShowPartitions partitions;
    const auto first = partitions.of({1, "http://site0.example"});
    for (std::size_t i = 1; i <= ShowPartitions::kPerShow; ++i)
        ASSERT_TRUE(partitions.of({1, "http://site" + std::to_string(i) + ".example"}));
    // The least recently used idle one went for the newest.
    EXPECT_NE(partitions.of({1, "http://site0.example"}), first);
    // After those evictions, an earlier site can still obtain a partition.
    EXPECT_TRUE(partitions.of({1, "http://site2.example"}));
}

} // namespace
