#include "player/play_address.h"
#include "player/player_page.h"

namespace player {

std::vector<PageFile> playerFiles() {
    return {{kPlayerPath, playerPage()},
            {kFramePath, framePage()},
            {"/rotation.js", rotationScript()},
            {"/frame.js", frameScript()}};
}

} // namespace player
