// What a frame of the player page changes of the web platform before Ruffle
// runs in it, each change for a reason of its own, and what it undoes when a
// player goes. installFrame(window, savedPath) returns the frame's hooks:
// playerShown() when a player is on the page (for the play its address
// names), playerGone() once it has gone.
"use strict";

function installFrame(win, savedPath) {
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

  // Ruffle keeps a movie's SharedObjects in the page's localStorage, which a
  // player page loaded anew (each show has a profile of its own) starts
  // without: the frame's storage is the gateway's instead (at savedPath),
  // which keeps what movies saved for the run, each host's for its own movies.
  // Read on a play's first use of it, and written through at once, both
  // synchronously, as Ruffle reads and writes its storage.
  const saved = new Map();
  let loaded = false;
  if (savedPath) {
    const ask = (method, body) => {
      const request = new win.XMLHttpRequest();
      request.open(method, savedPath, false);
      try {
        request.send(body);
      } catch (e) {
        return null;
      }
      return request.status === 200 ? request.responseText : null;
    };
    const load = () => {
      if (loaded) return;
      loaded = true;
      for (const part of (ask("GET", null) || "").split("&")) {
        const equals = part.indexOf("=");
        if (equals > 0)
          saved.set(decodeURIComponent(part.slice(0, equals)), decodeURIComponent(part.slice(equals + 1)));
      }
    };
    const store = (name, value) => {
      load();
      name = String(name);
      if (value === null) saved.delete(name);
      else saved.set(name, String(value));
      ask("POST", "name=" + encodeURIComponent(name) +
                  (value === null ? "" : "&value=" + encodeURIComponent(String(value))));
    };
    const methods = {
      getItem(name) { load(); return saved.has(String(name)) ? saved.get(String(name)) : null; },
      setItem(name, value) { store(name, value); },
      removeItem(name) { store(name, null); },
      key(index) { load(); return [...saved.keys()][index] ?? null; },
      clear() { load(); for (const name of [...saved.keys()]) store(name, null); },
      get length() { load(); return saved.size; },
    };
    // Read and written by name as well (storage["host/path/name"]), as Ruffle does.
    const storage = new Proxy(methods, {
      get(target, name) {
        if (typeof name !== "string" || name in target) return Reflect.get(target, name);
        load();
        return saved.has(name) ? saved.get(name) : undefined;
      },
      set(target, name, value) { store(name, value); return true; },
      deleteProperty(target, name) { store(name, null); return true; },
      has(target, name) { load(); return saved.has(name) || name in target; },
      ownKeys() { load(); return [...saved.keys()]; },
      getOwnPropertyDescriptor(target, name) {
        load();
        return saved.has(name)
            ? { value: saved.get(name), enumerable: true, configurable: true, writable: true }
            : undefined;
      },
    });
    Object.defineProperty(win, "localStorage", { value: storage, configurable: true });
  }

  return {
    playerShown() {
      // A play of its own: what it saved is read again, for its own host.
      loaded = false;
      saved.clear();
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
