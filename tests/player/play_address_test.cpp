// The player page's address is said once, in the program: the page reads its
// names from the one statement it is served with, and spells none itself.

#include "player/play_address.h"
#include "player/player_page.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

TEST(PlayerAddress, ThePageIsServedWithTheProgramsNames) {
    const std::string page(player::playerPage());
    ASSERT_EQ(page.find(player::kAddressMarker), page.rfind(player::kAddressMarker));
    ASSERT_NE(page.find(player::kAddressMarker), std::string::npos);

    const std::string served = player::pageWithAddress(page);
    EXPECT_EQ(served.find(player::kAddressMarker), std::string::npos);
    EXPECT_NE(served.find("const kAddress = {\"path\": \"/play.html\", \"play\": \"play\", "
                          "\"movie\": \"movie\", \"base\": \"base\", \"spare\": \"spare\"};"),
              std::string::npos);
    EXPECT_EQ(player::pageWithAddress("<html>no names</html>"), "<html>no names</html>");

    // Its query is read and written by those names alone: no name of it in quotes.
    for (const char* spelled :
         {R"(query\.(get|has)\(\s*["'])", R"(["']\?(play|movie|base|spare)\b)",
          R"(\{\s*(play|movie|base):)", R"(["']/play\.html)"})
        EXPECT_FALSE(std::regex_search(page, std::regex(spelled))) << spelled;
}

} // namespace
