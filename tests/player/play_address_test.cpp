// The player page's address is said once, in the program: the page reads its
// names from the one statement it is served with, and spells none itself.

#include "player/play_address.h"
#include "player/player_page.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

TEST(PlayerAddress, ThePagesAreServedWithTheProgramsNames) {
    for (const std::string_view bytes : {player::playerPage(), player::framePage()}) {
        const std::string page(bytes);
        SCOPED_TRACE(page.substr(0, 200));
        ASSERT_EQ(page.find(player::kAddressMarker), page.rfind(player::kAddressMarker));
        ASSERT_NE(page.find(player::kAddressMarker), std::string::npos);

        const std::string served = player::pageWithAddress(page);
        EXPECT_EQ(served.find(player::kAddressMarker), std::string::npos);
        EXPECT_NE(served.find("const kAddress = {\"path\": \"/play.html\", \"frame\": "
                              "\"/frame.html\", \"play\": \"play\", \"movie\": \"movie\", "
                              "\"base\": \"base\", \"spare\": \"spare\", \"saved\": \"/saved\"};"),
                  std::string::npos);

        // Its addresses are read and written by those names alone: no name of
        // them in quotes.
        for (const char* spelled :
             {R"(query\.(get|has)\(\s*["'])", R"(["']\?(play|movie|base|spare)\b)",
              R"(\{\s*(play|movie|base):)", R"(["']/?(play|frame)\.html)"})
            EXPECT_FALSE(std::regex_search(page, std::regex(spelled))) << spelled;
    }
    EXPECT_EQ(player::pageWithAddress("<html>no names</html>"), "<html>no names</html>");
}

// What the program serves of its own is what its pages ask for.
TEST(PlayerAddress, EveryFileThePagesNameIsServed) {
    std::vector<std::string> paths;
    for (const player::PageFile& file : player::playerFiles())
        paths.emplace_back(file.path);
    for (const char* path : {"/play.html", "/frame.html", "/rotation.js", "/frame.js"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
    const std::string top(player::playerPage()), frame(player::framePage());
    EXPECT_NE(top.find("<script src=\"rotation.js\">"), std::string::npos);
    EXPECT_NE(frame.find("<script src=\"frame.js\">"), std::string::npos);
    EXPECT_NE(frame.find("<script src=\"ruffle/ruffle.js\">"), std::string::npos);
    EXPECT_EQ(top.find("ruffle.js"), std::string::npos); // the page on top runs no Ruffle
}

} // namespace
