// Where the player page on top plays the next module. The web engine keeps
// part of what every Ruffle instance held until the frame that made it goes:
// a frame plays kPlaysPerFrame plays (playing nothing counts: it makes a
// player too), then the next play moves to a spare frame, readied meanwhile,
// and the old frame goes with all it kept, without a load the user would wait
// for. A frame whose spare never became ready plays on to kMostPlays, and a
// fresh frame then starts with the play. A frame that cannot be read (not yet
// loaded, or its document out of reach) is replaced by a fresh one.
// The first player in a frame starts slower than the next ones (Ruffle's
// instance of its WebAssembly, and its script's first run there): when the
// next play moves to the spare and the user has paused kWarmAfterMs after the
// last, the spare readies a player of its own with nothing to play, which
// counts as one of its plays. (Readied earlier, it would hold that player's
// memory for the plays still to come in the frame before it.)
"use strict";

const kPlaysPerFrame = 20;
const kSpareAfter = 15; // plays of a frame before its spare is readied
const kMostPlays = 40;  // a frame with no spare ready yet: a fresh one then
const kWarmAfterMs = 1000; // a pause after a play, long enough to warm the spare in

// `frames`: { current: null | { plays, ready }, spare: null | { plays, ready } }.
// Returns what to do: play in the current frame ("here"), in the spare, which
// then is the current one ("spare"), or in a fresh frame that starts with the
// play ("fresh"); whether the spare goes (dropSpare); the plays of the frame
// that plays, with this one; and whether a spare is to be readied (readySpare).
function nextPlay(frames) {
  const { current, spare } = frames;
  if (current && current.plays >= kPlaysPerFrame && spare && spare.ready)
    return { play: "spare", dropSpare: false, plays: spare.plays + 1, readySpare: false };
  const worn = current !== null && current.plays >= kMostPlays;
  const here = current !== null && !worn && current.ready;
  const plays = here ? current.plays + 1 : 1;
  const spareLeft = worn ? null : spare;
  return {
    play: here ? "here" : "fresh",
    dropSpare: worn && spare !== null,
    plays,
    readySpare: plays >= kSpareAfter && spareLeft === null,
  };
}

// Whether the spare of `frames` (as for nextPlay) is to ready its player now,
// the last play `pausedMs` ago: once, when the next play moves to it and the
// user has paused (the spare loaded, whichever comes last).
function warmsSpare(frames, pausedMs) {
  return nextPlay(frames).play === "spare" && frames.spare.plays === 0 &&
         pausedMs >= kWarmAfterMs;
}

if (typeof module !== "undefined")
  module.exports = { nextPlay, warmsSpare, kPlaysPerFrame, kSpareAfter, kMostPlays, kWarmAfterMs };
