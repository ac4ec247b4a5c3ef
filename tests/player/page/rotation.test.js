// Where the player page on top plays the next module (rotation.js), by a
// table: a row for each state its frames can be in.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const { nextPlay, kPlaysPerFrame, kSpareAfter, kMostPlays } =
  require("../../../player/resources/rotation.js");

const ready = (plays) => ({ plays, ready: true });
const unreadable = (plays) => ({ plays, ready: false });
const step = (play, plays, readySpare = false, dropSpare = false) =>
  ({ play, dropSpare, plays, readySpare });

test("the rules' figures", () => {
  assert.deepStrictEqual([kPlaysPerFrame, kSpareAfter, kMostPlays], [20, 15, 40]);
});

test("each state of the frames and the step it takes", () => {
  const rows = [
    ["the first play starts a frame with it", null, null, step("fresh", 1)],
    ["a ready frame plays the next", ready(3), null, step("here", 4)],
    ["a frame that is not ready yet is replaced by one that starts with the play",
     unreadable(3), null, step("fresh", 1)],
    ["a frame whose document cannot be read is replaced, its spare kept",
     unreadable(17), { ready: true }, step("fresh", 1)],
    ["the fifteenth play readies a spare", ready(14), null, step("here", 15, true)],
    ["a spare on its way is not readied twice", ready(15), { ready: false }, step("here", 16)],
    ["past the twentieth play, the next moves to the ready spare",
     ready(20), { ready: true }, step("spare", 1)],
    ["a spare not ready yet: the frame plays on", ready(20), { ready: false }, step("here", 21)],
    ["a spare that cannot be read: the frame plays on", ready(39), { ready: false }, step("here", 40)],
    ["at forty plays with no spare ready, a fresh frame, and the spare goes",
     ready(40), { ready: false }, step("fresh", 1, false, true)],
    ["at forty plays with no spare at all, a fresh frame", ready(40), null, step("fresh", 1)],
    ["a spare is readied for a frame that reaches fifteen plays however it got there",
     ready(30), null, step("here", 31, true)],
  ];
  for (const [name, current, spare, expected] of rows)
    assert.deepStrictEqual(nextPlay({ current, spare }), expected, name);
});

test("every play counts, playing nothing among them: a frame moves on after twenty", () => {
  let frames = { current: null, spare: null };
  const seen = [];
  for (let i = 0; i < 45; ++i) {
    const next = nextPlay(frames);
    seen.push(next.play);
    const spare = next.play === "spare" || next.dropSpare ? null : frames.spare;
    frames = {
      current: { plays: next.plays, ready: true },
      spare: next.readySpare ? { ready: true } : spare,
    };
  }
  // The first play starts a frame, the twenty-first and forty-first move to a spare.
  assert.deepStrictEqual(seen.map((p, i) => [p, i]).filter(([p]) => p !== "here"),
                         [["fresh", 0], ["spare", 20], ["spare", 40]]);
});
