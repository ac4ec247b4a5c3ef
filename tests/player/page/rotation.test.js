// Where the player page on top plays the next module (rotation.js), by a
// table: a row for each state its frames can be in.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const { nextPlay, warmsSpare, kPlaysPerFrame, kSpareAfter, kMostPlays, kWarmAfterMs } =
  require("../../../player/resources/rotation.js");

const ready = (plays) => ({ plays, ready: true });
const unreadable = (plays) => ({ plays, ready: false });
const loading = { plays: 0, ready: false };
const step = (play, plays, readySpare = false, dropSpare = false) =>
  ({ play, dropSpare, plays, readySpare });

test("the rules' figures", () => {
  assert.deepStrictEqual([kPlaysPerFrame, kSpareAfter, kMostPlays, kWarmAfterMs], [20, 15, 40, 1000]);
});

test("each state of the frames and the step it takes", () => {
  const rows = [
    ["the first play starts a frame with it", null, null, step("fresh", 1)],
    ["a ready frame plays the next", ready(3), null, step("here", 4)],
    ["a frame that is not ready yet is replaced by one that starts with the play",
     unreadable(3), null, step("fresh", 1)],
    ["a frame whose document cannot be read is replaced, its spare kept",
     unreadable(17), ready(0), step("fresh", 1)],
    ["the fifteenth play readies a spare", ready(14), null, step("here", 15, true)],
    ["a spare on its way is not readied twice", ready(15), loading, step("here", 16)],
    ["past the twentieth play, the next moves to the ready spare",
     ready(20), ready(0), step("spare", 1)],
    ["a spare that readied its player while the user paused: this is its second play",
     ready(20), ready(1), step("spare", 2)],
    ["a spare not ready yet: the frame plays on", ready(20), loading, step("here", 21)],
    ["a spare that cannot be read: the frame plays on", ready(39), loading, step("here", 40)],
    ["at forty plays with no spare ready, a fresh frame, and the spare goes",
     ready(40), loading, step("fresh", 1, false, true)],
    ["at forty plays with no spare at all, a fresh frame", ready(40), null, step("fresh", 1)],
    ["a spare is readied for a frame that reaches fifteen plays however it got there",
     ready(30), null, step("here", 31, true)],
  ];
  for (const [name, current, spare, expected] of rows)
    assert.deepStrictEqual(nextPlay({ current, spare }), expected, name);
});

test("a spare readies its player once, when the next play moves to it and the user has paused",
     () => {
  const rows = [
    ["no spare", ready(20), null, 5000, false],
    ["a spare still loading", ready(20), loading, 5000, false],
    ["the next play moves to the spare, the user paused", ready(20), ready(0), kWarmAfterMs, true],
    ["a play just now", ready(20), ready(0), 0, false],
    ["a play a moment ago", ready(20), ready(0), kWarmAfterMs - 1, false],
    ["plays to come in the frame before it", ready(19), ready(0), 5000, false],
    ["a frame that cannot be read before its twentieth: the next play starts a fresh one",
     unreadable(17), ready(0), 5000, false],
    ["a spare whose player is ready already", ready(20), ready(1), 5000, false],
  ];
  for (const [name, current, spare, pausedMs, expected] of rows)
    assert.strictEqual(warmsSpare({ current, spare }, pausedMs), expected, name);
});

// 45 plays, the user pausing after each one or never: where the plays move.
const walk = (pauses) => {
  let frames = { current: null, spare: null };
  const seen = [];
  for (let i = 0; i < 45; ++i) {
    const next = nextPlay(frames);
    seen.push(next.play);
    const spare = next.play === "spare" || next.dropSpare ? null : frames.spare;
    frames = {
      current: { plays: next.plays, ready: true },
      spare: next.readySpare ? ready(0) : spare,
    };
    if (warmsSpare(frames, pauses ? kWarmAfterMs : 0)) frames.spare = ready(1);
  }
  return seen.map((p, i) => [p, i]).filter(([p]) => p !== "here");
};

test("every play counts, playing nothing among them: a frame moves on after twenty", () => {
  // The first play starts a frame, the twenty-first and forty-first move to a spare.
  assert.deepStrictEqual(walk(false), [["fresh", 0], ["spare", 20], ["spare", 40]]);
  // A spare's own player counts as its first play: the next frame moves on a play sooner.
  assert.deepStrictEqual(walk(true), [["fresh", 0], ["spare", 20], ["spare", 39]]);
});
