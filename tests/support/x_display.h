#pragma once

// The X server the tests run on, spoken to as a window manager would: which
// windows are on screen, and a close button's request.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace testsupport {

// Talks to the X server the test runs on, as a window manager would.
class Display {
public:
    /// Connects to the X server, waiting up to \p seconds for it to take the
    /// connection: on a busy machine a server can be slow to accept one.
    explicit Display(int seconds = 30)
        : c_(xcb_connect(nullptr, nullptr)) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{seconds};
        while (!ok() && std::chrono::steady_clock::now() < until) {
            xcb_disconnect(c_);
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
            c_ = xcb_connect(nullptr, nullptr);
        }
    }
    ~Display() { xcb_disconnect(c_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(c_) == 0; }

    /// The titles of the top-level windows on screen ("" for one without a title).
    std::vector<std::string> shownWindows() {
        std::vector<std::string> titles;
        forEachShown([&](xcb_window_t, std::string title) {
            titles.push_back(std::move(title));
            return false;
        });
        return titles;
    }

    /// The top-level window on screen titled \p title, or 0.
    xcb_window_t find(const char* title) {
        xcb_window_t found = 0;
        forEachShown([&](xcb_window_t w, const std::string& shown) {
            if (shown == title) found = w;
            return found != 0;
        });
        return found;
    }

    /// Asks \p window to close (WM_DELETE_WINDOW), as a close button does.
    void close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

private:
    // Calls \p visit with each top-level window on screen and its title, until it returns true.
    template <class Visit> void forEachShown(Visit visit) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(c_, xcb_query_tree(c_, screen->root), nullptr);
        if (tree == nullptr) return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            const bool shown =
                attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!shown) continue;
            std::string title;
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
                nullptr);
            if (name != nullptr) {
                title.assign(static_cast<const char*>(xcb_get_property_value(name)),
                             static_cast<std::size_t>(xcb_get_property_value_length(name)));
                std::free(name);
            }
            if (visit(children[i], std::move(title))) break;
        }
        std::free(tree);
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }
    xcb_connection_t* c_;
};

} // namespace testsupport
