// What a frame of the player page changes of the web platform before Ruffle
// runs in it, each change for a reason of its own, and what it undoes when a
// player goes. installFrame(window) returns the frame's hooks:
// playerShown() when a player is on the page, playerGone() once it has gone.
"use strict";

function installFrame(win) {
  // Ruffle asks for the gamepads on every frame it runs, and once a page has
  // asked, Chromium polls the devices 60 times a second for as long as the
  // page lives, playing or not. Flash movies had no gamepads: the frame has none.
  win.navigator.getGamepads = () => [];

  // Every player makes an AudioContext, which plays silence on and on until
  // it is closed, and Ruffle leaves it open when its player goes: the frame
  // closes each one with the player that made it.
  const contexts = [];
  const OwnAudioContext = win.AudioContext;
  win.AudioContext = class extends OwnAudioContext {
    constructor(...options) {
      super(...options);
      contexts.push(this);
    }
  };

  // Ruffle goes on asking for animation frames after its last player has
  // gone, and every frame wakes the renderer and the compositor: while no
  // player is on the page, what asks for a frame waits for the next player.
  const waiting = new Map();
  const requestFrame = win.requestAnimationFrame.bind(win);
  const cancelFrame = win.cancelAnimationFrame.bind(win);
  let shown = false;
  let nextWaiting = -1;
  win.requestAnimationFrame = (callback) => {
    if (shown) return requestFrame(callback);
    waiting.set(nextWaiting, callback);
    return nextWaiting--;
  };
  win.cancelAnimationFrame = (id) => {
    if (id < 0) waiting.delete(id);
    else cancelFrame(id);
  };

  // Ruffle's WebAssembly is fetched and compiled once, by the page on top
  // (its ruffleCore()), and each frame makes its own instance of that one
  // module: a frame that starts neither fetches its 14 MB nor compiles them.
  // Ruffle fetches its WebAssembly, then instantiates what it fetched: the
  // fetch answers at once with nothing, and the instance is made of the
  // module the page on top compiled (or, should that fail, of a fetch of the
  // frame's own, as Ruffle would have made it).
  const ownFetch = win.fetch;
  const ownInstantiate = win.WebAssembly.instantiateStreaming;
  const isRuffleCore = (input) => {
    try {
      const address = new URL(input instanceof win.Request ? input.url : String(input), win.location.href);
      return address.origin === win.location.origin && /^\/ruffle\/[^/]+\.wasm$/.test(address.pathname)
          ? address.href : null;
    } catch (e) {
      return null;
    }
  };
  let core = null; // the address of Ruffle's WebAssembly, asked for and not yet instantiated
  win.fetch = function (input, init) {
    const address = isRuffleCore(input);
    if (address === null) return ownFetch.call(this, input, init);
    core = address;
    return Promise.resolve(new win.Response(new Uint8Array(0), { headers: { "Content-Type": "application/wasm" } }));
  };
  win.WebAssembly.instantiateStreaming = async (source, imports) => {
    const address = core;
    core = null;
    if (address === null) return ownInstantiate.call(win.WebAssembly, source, imports);
    let module;
    try {
      module = await win.top.ruffleCore(address);
    } catch (e) {
      return ownInstantiate.call(win.WebAssembly, ownFetch.call(win, address), imports);
    }
    return { module, instance: await win.WebAssembly.instantiate(module, imports) };
  };

  return {
    playerShown() {
      shown = true;
      for (const callback of waiting.values()) requestFrame(callback);
      waiting.clear();
    },
    playerGone() {
      shown = false;
      for (const context of contexts.splice(0)) context.close().catch(() => {});
    },
  };
}

if (typeof module !== "undefined") module.exports = { installFrame };
