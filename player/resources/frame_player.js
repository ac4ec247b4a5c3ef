// A frame of the player page: it plays one module at a time, as the page on
// top tells it.
"use strict";
const ruffle = window.RufflePlayer.newest();
let player = null;

// Ruffle's own panels (an error, a message) are drawn for a larger page: in
// this small view they shrink, and a panel taller than the view starts at
// its top instead of being cut off there. Its panels' ids are its own, and
// may change with its version: a panel it no longer names keeps Ruffle's style.
const panelStyle =
  "#panic { justify-content: flex-start; font-size: 12px; gap: 4px; padding: 8px; }" +
  "#panic > :first-child { margin-top: auto; } #panic > :last-child { margin-bottom: auto; }" +
  "#panic-title { font-size: 18px; } #panic-body { font-size: 12px; }" +
  "#message-overlay .message { font-size: 13px; padding: 8px; }";

// Removes the player, and with it what it plays.
function removePlayer() {
  if (!player) return;
  player.remove();
  player = null;
  frameHooks.playerGone();
}

// Plays the play `query` names (address.js): the module at `movie`, its own
// address, as the play `token`; or nothing for "". The movie is fetched from
// there, and so is everything it asks for, through the program's gateway (the
// view's proxy). This frame's address is the play's query, and every request
// of the frame carries it to the gateway: it is changed before the new player
// exists, once the old one is gone. `base` is the module's folder: its relative loads resolve there, as
// on a page standing beside it.
// Each play leaves marks on the frame's timeline (performance.getEntries()),
// where a benchmark reads where the time of a preview went.
window.play = function (query) {
  const { token, movie, base } = playOf(query);
  removePlayer();
  if (performance.getEntriesByType("mark").length > 100) performance.clearMarks();
  performance.mark(token ? "play" : "ready Ruffle");
  history.replaceState(null, "", token ? query : location.pathname);
  player = ruffle.createPlayer();
  frameHooks.playerShown();
  document.body.appendChild(player);
  if (player.shadowRoot) {
    const style = document.createElement("style");
    style.textContent = panelStyle;
    player.shadowRoot.appendChild(style);
  }
  if (token && /^https?:\/\//i.test(movie)) {
    player.addEventListener("loadeddata", () => performance.mark("movie loaded"), { once: true });
    player.ruffle().load({ url: movie, base: base });
  } else {
    // Nothing to play: a white movie readies Ruffle (its WebAssembly
    // compiled, and kept for the next player), and its player goes once it
    // has loaded, so that nothing runs or draws while nothing plays.
    const blank = player;
    blank.addEventListener("loadeddata", () => {
      performance.mark("Ruffle ready");
      if (player === blank) removePlayer();
    });
    blank.ruffle().load({ url: "blank.swf" });
  }
};

// Nothing to play readies Ruffle while the view is idle, not when the first
// module is asked for. A spare frame waits: the page on top has it play
// nothing once the user pauses, not while a module loads beside it.
if (!new URLSearchParams(location.search).has(kAddress.spare)) window.play(location.search);
