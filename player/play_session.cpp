// What the web view must do to show an address.

#include "player/play_session.h"

#include "platform/ascii.h"
#include "platform/http/percent_encoding.h"
#include "player/play_address.h"

namespace player {
namespace {

bool isUnreserved(unsigned char c) {
    return platform::isAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
}

// The path of a written web address, decoded: what follows the authority, up
// to the query or fragment.
std::string pathOf(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return {};
    address = address.substr(scheme + 3);
    address = address.substr(0, address.find_first_of("?#"));
    const std::size_t slash = address.find('/');
    return slash == std::string_view::npos ? std::string{}
                                           : platform::percentDecoded(address.substr(slash));
}

} // namespace

std::string scriptText(std::string_view text) {
    return "decodeURIComponent('" + platform::percentEncode(text, isUnreserved) + "')";
}

PlaySession::PlaySession(Gateway& gateway)
    : gateway_(gateway) {}

bool PlaySession::isPlayerPage(std::string_view viewAddress) const {
    return viewAddress.substr(0, viewAddress.find_first_of("?#")) == gateway_.playerAddress();
}

bool PlaySession::onPlayerPage(std::string_view viewAddress) const {
    return playerReady_ && isPlayerPage(viewAddress);
}

void PlaySession::loaded(std::string_view viewAddress, bool ok) {
    playerReady_ = ok && isPlayerPage(viewAddress);
}

ViewStep PlaySession::load(std::string_view viewAddress) {
    playerReady_ = false;
    const bool guestShown = viewAddress.starts_with("http") && !isPlayerPage(viewAddress);
    return {ViewStep::Kind::Load, {}, guestShown, gateway_.beginShow()};
}

void PlaySession::pageGone() {
    gateway_.playNothing();
    playerReady_ = false;
}

ViewStep PlaySession::show(std::string_view address, std::string_view viewAddress) {
    if (address.empty()) {
        if (onPlayerPage(viewAddress)) {
            gateway_.playNothing();
            return {ViewStep::Kind::Run, "play('')", false, {}};
        }
        ViewStep step = load(viewAddress); // plays nothing
        step.text = gateway_.playerAddress();
        return step;
    }
    if (!platform::lowered(pathOf(address)).ends_with(".swf")) {
        ViewStep step = load(viewAddress);
        gateway_.showPage(address);
        step.text = address;
        return step;
    }
    // The module's folder: relative loads resolve beside it, as on a page
    // standing beside the module.
    std::string_view folder = address.substr(0, address.find_first_of("?#"));
    folder = folder.substr(0, folder.rfind('/') + 1);
    if (onPlayerPage(viewAddress)) {
        // The player is loaded and warm: only the movie changes.
        const std::string token = gateway_.playModule(address);
        return {ViewStep::Kind::Run,
                "play(" + scriptText(playQuery(token, address, folder)) + ")",
                false,
                {}};
    }
    ViewStep step = load(viewAddress);
    const std::string token = gateway_.playModule(address);
    step.text = gateway_.playerAddress() + playQuery(token, address, folder);
    return step;
}

} // namespace player
