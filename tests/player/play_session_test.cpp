// What the web view is told to do for each address, and what the gateway is
// told plays: by tables, with a gateway whose upstream only answers.

#include "player/gateway.h"
#include "player/play_session.h"
#include "tests/support/upstream.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

namespace {

using player::PlaySession;
using player::ViewStep;
using Kind = player::ViewStep::Kind;

constexpr char kOrigin[] = "http://127.0.0.1:4321";
constexpr char kPlayer[] = "http://127.0.0.1:4321/play.html";
constexpr char kCredential[] = "Basic c3dmc2NvdXQ6c2VjcmV0";

class PlaySessionTest : public ::testing::Test {
protected:
    PlaySessionTest() {
        player::GatewaySetup setup;
        setup.origin = kOrigin;
        setup.credential = kCredential;
        setup.playerFiles = {{"/play.html", "<html>player</html>"}};
        setup.upstream = [](const platform::HttpRequest&, const platform::HttpLimits&,
                            const platform::Guard&, const platform::HttpWait&,
                            const platform::HttpReceiver& receiver, const player::PartitionKey&) {
            return testsupport::deliver({true, 200, {{"Content-Type", "text/plain"}}, "ok"},
                                        receiver);
        };
        gateway_ = std::make_unique<player::Gateway>(std::move(setup));
        session_ = std::make_unique<PlaySession>(*gateway_);
    }

    // The step for \p address, the view then showing what it was told to
    // load, loaded, as a web view would.
    ViewStep show(const std::string& address) {
        const ViewStep step = seen(session_->show(address, view_));
        if (step.kind == Kind::Load) {
            view_ = step.text;
            session_->loaded(view_, true);
        }
        return step;
    }

    // \p step without its credential, which every load has anew (a show of its
    // own) and a script run on the page shown has not: the view's profile
    // answers the gateway with the last one.
    ViewStep seen(ViewStep step) {
        if (step.kind == Kind::Load) {
            EXPECT_EQ(step.credential.password.size(), 32u);
            const std::string credential =
                player::basicCredential(step.credential.user, step.credential.password);
            EXPECT_NE(credential, credential_);
            credential_ = credential;
        } else {
            EXPECT_EQ(step.credential, player::ShowCredential{});
        }
        step.credential = {};
        return step;
    }

    // The gateway's answer to a request for \p target from the player page of
    // \p token (a page shown: ""), with \p credential (the view's own, by
    // default), routed as a connection routes it.
    int statusFor(const std::string& token, const std::string& target,
                  const std::string& credential = {}) {
        player::Request request{
            "GET",
            target,
            {{"Proxy-Authorization", credential.empty() ? credential_ : credential}},
            {}};
        if (!token.empty())
            request.headers.emplace_back("Referer", std::string(kPlayer) + "?play=" + token);
        const player::Route route = gateway_->route(request, {}, true);
        return route.kind == player::Route::Kind::Refuse ? route.refusal.status
                                                         : gateway_->answer(request).status;
    }

    static ViewStep stepOf(Kind kind, std::string text, bool endShown = false) {
        return {kind, std::move(text), endShown, {}};
    }

    static std::string tokenIn(const std::string& text) {
        std::smatch found;
        return std::regex_search(text, found, std::regex("play(?:=|%3D)([0-9a-f]{32})"))
                   ? found[1].str()
                   : "";
    }

    std::unique_ptr<player::Gateway> gateway_;
    std::unique_ptr<PlaySession> session_;
    std::string view_;                     ///< the view's address
    std::string credential_ = kCredential; ///< what the view's profile answers the gateway with
};

// Each kind of address, on a cold view and on a warm player page.
TEST_F(PlaySessionTest, EachAddressGetsItsStep) {
    struct Row {
        const char* name;
        std::string address;
        bool module;
        std::string movie;  ///< as the player page is told it
        std::string folder; ///< where its relative loads resolve
    };
    const Row rows[] = {
        {"module", "http://mods.example/dir/m.swf", true, "http%3A%2F%2Fmods.example%2Fdir%2Fm.swf",
         "http%3A%2F%2Fmods.example%2Fdir%2F"},
        {"upper-case suffix, query", "https://mods.example/a/B.SWF?x=/y", true,
         "https%3A%2F%2Fmods.example%2Fa%2FB.SWF%3Fx%3D%2Fy", "https%3A%2F%2Fmods.example%2Fa%2F"},
        {"escaped dot", "http://mods.example/m%2Eswf", true,
         "http%3A%2F%2Fmods.example%2Fm%252Eswf", "http%3A%2F%2Fmods.example%2F"},
        {"quotes and a script's end", "http://mods.example/'));x('/a\".swf", true,
         "http%3A%2F%2Fmods.example%2F%27%29%29%3Bx%28%27%2Fa%22.swf",
         "http%3A%2F%2Fmods.example%2F%27%29%29%3Bx%28%27%2F"},
        {"suffix in the query", "http://evil.example/x.html?x=.swf", false, "", ""},
        {"suffix in the fragment", "http://evil.example/x.html#.swf", false, "", ""},
        {"suffix as the host", "http://a.swf", false, "", ""},
    };
    for (const bool warm : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (warm ? ", warm" : ", cold"));
            view_.clear();
            if (warm) show(""); // the blank player page, loaded
            const ViewStep step = show(row.address);
            if (!row.module) {
                EXPECT_EQ(step, stepOf(Kind::Load, row.address));
                continue;
            }
            const std::string token = tokenIn(step.text);
            ASSERT_FALSE(token.empty()) << step.text;
            // The same query, in the player page's address or told to the loaded page.
            const std::string query =
                "?play=" + token + "&movie=" + row.movie + "&base=" + row.folder;
            if (warm) {
                EXPECT_EQ(step, stepOf(Kind::Run, "play(" + player::scriptText(query) + ")"));
                // One string in the script, whatever the address holds.
                EXPECT_EQ(std::count(step.text.begin(), step.text.end(), '\''), 2) << step.text;
            } else {
                EXPECT_EQ(step, stepOf(Kind::Load, std::string(kPlayer) + query));
            }
        }
    }
}

// Nothing to show: the blank player page, loaded or told to play nothing.
TEST_F(PlaySessionTest, NothingIsTheBlankPlayerPage) {
    EXPECT_EQ(show(""), stepOf(Kind::Load, kPlayer));
    EXPECT_EQ(show(""), stepOf(Kind::Run, "play('')"));
    // A page the player page's own movie navigated to is not the player page,
    // and is ended before the player page loads.
    EXPECT_EQ(seen(session_->show("", "http://elsewhere.example/")),
              stepOf(Kind::Load, kPlayer, true));
    // A player page that failed to load is loaded again.
    session_->loaded(kPlayer, false);
    EXPECT_EQ(seen(session_->show("", kPlayer)), stepOf(Kind::Load, kPlayer));
}

// The warm player page plays every module by a script, however many (it
// gives back what Ruffle leaves behind itself); a page shown between makes the
// next module load it.
TEST_F(PlaySessionTest, TheWarmPlayerPagePlaysEveryModule) {
    show("");
    std::vector<Kind> kinds;
    for (int i = 0; i < 100; ++i)
        kinds.push_back(show("http://mods.example/m" + std::to_string(i) + ".swf").kind);
    EXPECT_EQ(kinds, std::vector<Kind>(kinds.size(), Kind::Run));

    EXPECT_EQ(show("http://site.example/page.html").kind, Kind::Load);
    EXPECT_EQ(show("http://mods.example/m.swf").kind, Kind::Load);
    EXPECT_EQ(show("http://mods.example/m.swf").kind, Kind::Run);
}

// The gateway serves the play the view was last told of, and no other.
TEST_F(PlaySessionTest, TheGatewayServesOnlyTheLatestPlay) {
    const std::string first = tokenIn(show("http://mods.example/a.swf").text);
    EXPECT_EQ(statusFor(first, "http://mods.example/data.txt"), 200);
    const std::string second = tokenIn(show("http://mods.example/b.swf").text);
    EXPECT_NE(second, first);
    EXPECT_EQ(statusFor(second, "http://mods.example/data.txt"), 200);
    EXPECT_EQ(statusFor(first, "http://mods.example/data.txt"), 403);
    show("http://site.example/page.html");
    EXPECT_EQ(statusFor(second, "http://mods.example/data.txt"), 403);
    const std::string third = tokenIn(show("http://mods.example/c.swf").text);
    EXPECT_EQ(statusFor(third, "http://mods.example/data.txt"), 200);
    show("");
    EXPECT_EQ(statusFor(third, "http://mods.example/data.txt"), 403);
}

// A web page shown is a guest that may not go by itself: every load from it
// ends it first. The player page, a blank view or none go as they are told.
TEST_F(PlaySessionTest, AGuestPageIsEndedBeforeTheNextLoad) {
    const auto endsShown = [this](const std::string& address) {
        const std::string from = view_;
        const ViewStep step = show(address);
        EXPECT_EQ(step.kind, Kind::Load) << address << " from " << from;
        return step.endShown;
    };
    EXPECT_FALSE(endsShown("http://site.example/a.html")); // from nothing
    EXPECT_TRUE(endsShown("http://site.example/b.html"));  // from a page, the same site's
    EXPECT_TRUE(endsShown("http://mods.example/m.swf"));   // from a page to the player page
    EXPECT_FALSE(endsShown("http://site.example/a.html")); // from the player page
    EXPECT_TRUE(endsShown(""));                            // from a page to the blank player
    EXPECT_EQ(seen(session_->show("http://site.example/a.html", "about:blank")),
              stepOf(Kind::Load, "http://site.example/a.html", false));
}

// Each load is a show of its own: what the page left still sends with its
// credential is refused, whatever it names; a module played by a script on
// the player page stays in the player page's show.
TEST_F(PlaySessionTest, EachLoadIsAShowOfItsOwn) {
    show("http://evil.example/page.html");
    const std::string evil = credential_;
    EXPECT_EQ(statusFor("", "http://evil.example/more.txt"), 200);
    show("http://intranet.example/page.html");
    EXPECT_EQ(statusFor("", "http://intranet.example/x.txt"), 200);
    EXPECT_EQ(statusFor("", "http://intranet.example/x.txt", evil), 403);
    EXPECT_EQ(statusFor("", "http://evil.example/more.txt", evil), 403);

    const std::string first = tokenIn(show("http://mods.example/a.swf").text);
    const std::string player = credential_;
    const std::string second = tokenIn(show("http://mods.example/b.swf").text); // a script
    EXPECT_EQ(credential_, player);
    EXPECT_EQ(statusFor(second, "http://mods.example/data.txt"), 200);
    EXPECT_EQ(statusFor(first, "http://mods.example/data.txt"), 403); // a play before
    show("");                                                         // a script too
    show("http://site.example/page.html");
    EXPECT_EQ(statusFor(second, "http://mods.example/data.txt", player), 403);
}

// A page whose renderer ended is gone: the next module loads a fresh player
// page, and the play that was on is served no more.
TEST_F(PlaySessionTest, AGonePageIsLoadedAfresh) {
    const std::string token = tokenIn(show("http://mods.example/a.swf").text);
    EXPECT_EQ(show("http://mods.example/b.swf").kind, Kind::Run);
    const std::string playing = tokenIn(show("http://mods.example/c.swf").text);
    EXPECT_EQ(statusFor(playing, "http://mods.example/data.txt"), 200);
    session_->pageGone();
    EXPECT_EQ(statusFor(playing, "http://mods.example/data.txt"), 403);
    // The view shows the address of the dead page until it loads another.
    EXPECT_EQ(show("http://mods.example/d.swf").kind, Kind::Load);
    EXPECT_EQ(show("http://mods.example/e.swf").kind, Kind::Run);
    EXPECT_NE(token, playing);
}

} // namespace
