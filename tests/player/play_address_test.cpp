// The player's addresses are said once, in the program: one writer and one
// reader of a play's query, and one script the pages read the names from;
// the pages run no script of their own and spell none of the names.

#include "player/play_address.h"
#include "player/player_page.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// What the writer writes, the reader reads back: the token alone, whatever
// the module's address holds.
TEST(PlayAddress, TheReaderReadsWhatTheWriterWrote) {
    for (const std::string_view movie :
         {"", "http://mods.example/m.swf", "http://mods.example/m.swf?play=other&x=1#play=f",
          "http://mods.example/it's a&b.swf"}) {
        SCOPED_TRACE(movie);
        const std::string query = player::playQuery(kToken, movie, "http://mods.example/");
        EXPECT_TRUE(query.starts_with("?play=")) << query;
        EXPECT_EQ(player::playOfQuery(query), kToken);
        EXPECT_EQ(player::playOfQuery(query + "#play=x"), kToken);
        EXPECT_EQ(query.find_first_of("' #"), std::string::npos) << query;
    }
    EXPECT_EQ(player::playQuery(""), "");
    EXPECT_EQ(player::playQuery("t", "", ""), "?play=t");
}

// The play is read by its name, wherever it stands; a query that names two
// names none, as one that names none.
TEST(PlayAddress, TheReaderFindsThePlayByItsName) {
    struct Row {
        std::string_view query;
        std::string_view play;
    };
    const Row rows[] = {
        {"?play=t", "t"},
        {"?movie=m&play=t&base=b", "t"},
        {"?movie=m&base=b&play=t", "t"},
        {"?play=t#frag", "t"},
        {"?play=", ""},
        {"?play", ""},
        {"?plays=t&xplay=u", ""},
        {"?play=t&play=u", ""},
        {"?spare", ""},
        {"", ""},
        {"play=t", ""},
        {"#?play=t", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(player::playOfQuery(row.query), row.play) << row.query;
}

// A request's Referer names its play only from a page of the player's, on its
// own origin: a look-alike origin or another path of it names nothing.
TEST(PlayAddress, APlayIsNamedByThePlayersPagesAlone) {
    const std::string origin = "http://swfscout.localhost";
    struct Row {
        std::string referer;
        std::optional<std::string_view> play;
    };
    const Row rows[] = {
        {player::playerAddress(origin, kToken), kToken},
        {origin + "/frame.html" + player::playQuery(kToken, "http://m.example/a.swf"), kToken},
        {player::playerAddress(origin), ""},
        {origin + "/frame.html?spare", ""},
        {origin + "/play.html#x", ""},
        {origin + "/play.htmlx?play=t", std::nullopt},
        {origin + "/ruffle/core.js?play=t", std::nullopt},
        {origin + ".evil.example/play.html?play=t", std::nullopt},
        {"http://evil.example/play.html?play=t", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(player::playOfReferer(row.referer, origin), row.play) << row.referer;
    EXPECT_EQ(player::playerAddress(origin, kToken),
              origin + "/play.html?play=" + std::string(kToken));
}

// The names reach the pages in one script; the pages run nothing of their own
// (their policy allows no script in them), and no script spells a name or
// writes a query of its own.
TEST(PlayAddress, ThePagesReadTheProgramsNamesFromOneScript) {
    const std::string source(player::addressScriptSource());
    ASSERT_EQ(source.find(player::kAddressMarker), source.rfind(player::kAddressMarker));
    ASSERT_NE(source.find(player::kAddressMarker), std::string::npos);
    const std::string served = player::addressScript(source);
    EXPECT_EQ(served.find(player::kAddressMarker), std::string::npos);
    EXPECT_NE(served.find("const kAddress = {\"path\": \"/play.html\", \"frame\": "
                          "\"/frame.html\", \"play\": \"play\", \"movie\": \"movie\", "
                          "\"base\": \"base\", \"spare\": \"spare\", \"saved\": \"/saved\"};"),
              std::string::npos);
    EXPECT_EQ(player::addressScript("no names"), "no names");

    for (const std::string_view page : {player::playerPage(), player::framePage()}) {
        const std::string text(page);
        SCOPED_TRACE(text.substr(0, 200));
        EXPECT_FALSE(std::regex_search(text, std::regex(R"(<script(?![^>]*\bsrc=)[^>]*>)")));
        EXPECT_FALSE(std::regex_search(text, std::regex(R"(\bon[a-z]+\s*=)"))); // no handler
        EXPECT_NE(text.find("<script src=\"address.js\">"), std::string::npos);
    }
    for (const std::string_view script :
         {player::playerScript(), player::framePlayerScript(), player::frameConfigScript(),
          player::rotationScript(), player::frameScript()}) {
        const std::string text(script);
        SCOPED_TRACE(text.substr(0, 200));
        for (const char* spelled :
             {R"(\.(get|has)\(\s*["'])", R"(["']\?(play|movie|base|spare)\b)",
              R"(URLSearchParams\(\s*\{)", R"(["']/?(play|frame)\.html)", R"(["']/saved)"})
            EXPECT_FALSE(std::regex_search(text, std::regex(spelled))) << spelled;
    }
}

// What the program serves of its own is what its pages ask for, in the order
// they need it.
TEST(PlayAddress, EveryFileThePagesNameIsServed) {
    std::vector<std::string> paths;
    for (const player::PageFile& file : player::playerFiles())
        paths.push_back(std::string(file.path));
    const std::string top(player::playerPage()), frame(player::framePage());
    const std::regex named(R"re(<script src="([^"]+)">)re");
    for (const std::string* page : {&top, &frame})
        for (auto it = std::sregex_iterator(page->begin(), page->end(), named);
             it != std::sregex_iterator(); ++it) {
            const std::string path = "/" + (*it)[1].str();
            if (path.starts_with("/ruffle/")) continue; // Ruffle's, from its folder
            EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
        }
    const auto before = [](const std::string& page, const char* first, const char* second) {
        return page.find(first) < page.find(second) && page.find(second) != std::string::npos;
    };
    EXPECT_TRUE(before(top, "address.js", "player.js"));
    EXPECT_TRUE(before(top, "rotation.js", "player.js"));
    EXPECT_TRUE(before(frame, "address.js", "frame_config.js"));
    EXPECT_TRUE(before(frame, "frame.js", "frame_config.js"));
    EXPECT_TRUE(before(frame, "frame_config.js", "ruffle/ruffle.js"));
    EXPECT_TRUE(before(frame, "ruffle/ruffle.js", "frame_player.js"));
    EXPECT_EQ(top.find("ruffle.js"), std::string::npos); // the page on top runs no Ruffle
}

} // namespace
