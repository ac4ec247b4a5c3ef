// What a frame of the player page sets before Ruffle runs in it: Ruffle's
// configuration, and the frame's own hooks (frame.js).
"use strict";

// Must stand before ruffle.js: set afterwards it would replace the loaded API.
// No letterbox: where the stage is smaller than the view, the margin shows
// the movie's own background colour, as the plug-in showed it in a page.
window.RufflePlayer = {
  config: {
    autoplay: "on",
    unmuteOverlay: "hidden",
    splashScreen: false,
    letterbox: "off",
    contextMenu: "off",
    showSwfDownload: false,
    openUrlMode: "deny",
    allowNetworking: "all",
    logLevel: "error"
  }
};

// The frame's hooks, told when a player comes and goes.
const frameHooks = installFrame(window, kAddress.saved);
