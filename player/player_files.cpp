// The player's own files, by the paths they are served at.

#include "player/play_address.h"
#include "player/player_page.h"

namespace player {

std::vector<PageFile> playerFiles() {
    return {{kPlayerPath, std::string(playerPage())},
            {kFramePath, std::string(framePage())},
            {kAddressScriptPath, addressScript(std::string(addressScriptSource()))},
            {"/player.js", std::string(playerScript())},
            {"/rotation.js", std::string(rotationScript())},
            {"/frame.js", std::string(frameScript())},
            {"/frame_config.js", std::string(frameConfigScript())},
            {"/frame_player.js", std::string(framePlayerScript())}};
}

} // namespace player
