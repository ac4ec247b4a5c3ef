// The page the view shows. It plays nothing itself: each play is a frame's
// (frame.html), and the page moves the plays from frame to frame
// (rotation.js), so that what Ruffle leaves behind goes with its frame.
"use strict";

// Ruffle's WebAssembly is fetched and compiled once, here, and each frame
// makes its own instance of that one module: the code the engine has
// optimised while earlier frames played runs in the new frame from its start.
const compiled = new Map();
window.ruffleCore = (address) => {
  if (!compiled.has(address)) {
    const compiling = WebAssembly.compileStreaming(fetch(address));
    compiling.then(() => performance.mark("Ruffle compiled"), () => compiled.delete(address));
    compiled.set(address, compiling);
  }
  return compiled.get(address);
};

let current = null, spare = null;
let warming = 0;   // the timer of the user's pause after the last play
let lastPlay = 0;  // when the last play came (performance.now())

const frameFor = (search) => {
  const frame = document.createElement("iframe");
  frame.src = kAddress.frame + search;
  frame.plays = 0;
  return frame;
};
// Whether `frame` has loaded its page and can play. The page's policy keeps
// its frames on its own origin, and a frame whose document could not be
// read all the same counts as not ready.
const isReady = (frame) => {
  try {
    return frame !== null && frame.contentWindow !== null &&
           frame.contentWindow.document.readyState === "complete" &&
           typeof frame.contentWindow.play === "function";
  } catch (e) {
    return false;
  }
};

// What rotation.js reads of `frame`.
const stateOf = (frame) => frame && { plays: frame.plays, ready: isReady(frame) };

// Once the user has paused after the last play before a move to the spare,
// and the spare has loaded (the pause's timer or the spare's load, whichever
// comes last), the spare readies its player, with nothing to play, and lets
// it go once it has loaded.
const warmSpare = () => {
  const frames = { current: stateOf(current), spare: stateOf(spare) };
  if (!warmsSpare(frames, performance.now() - lastPlay)) return;
  spare.plays = 1;
  spare.contentWindow.play("");
};

// The frame that plays (for benchmarks and tests).
window.playing = () => current && current.contentWindow;

// Plays the play `query` names (the program wrote it; address.js reads it),
// or nothing, for "".
window.play = function (query) {
  clearTimeout(warming);
  lastPlay = performance.now();
  const step = nextPlay({ current: stateOf(current), spare: stateOf(spare) });
  if (step.play === "spare") {
    current.remove();
    current = spare;
    spare = null;
    current.className = "";
  }
  if (step.dropSpare) {
    spare.remove();
    spare = null;
  }
  if (step.play === "fresh") {
    if (current) current.remove();
    current = frameFor(query);
    document.body.appendChild(current);
  } else {
    current.contentWindow.play(query);
  }
  current.plays = step.plays;
  if (step.readySpare) {
    spare = frameFor("?" + kAddress.spare);
    spare.className = "spare";
    spare.addEventListener("load", warmSpare);
    document.body.appendChild(spare);
  }
  warming = setTimeout(warmSpare, kWarmAfterMs);
};

window.play(location.search);
