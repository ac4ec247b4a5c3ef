// What a frame of the player page changes of the web platform (frame.js), each
// change against a window of its own: every test here fails without the change
// it is about.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const { installFrame } = require("../../../player/resources/frame.js");

// A window with what frame.js changes, each part recording what reaches it.
function fakeWindow() {
  const frames = new Map();
  let lastFrame = 0;
  const win = {
    navigator: { getGamepads: () => [{ id: "a gamepad" }] },
    AudioContext: class {
      constructor() { this.state = "running"; }
      close() { this.state = "closed"; return Promise.resolve(); }
    },
    requestAnimationFrame(callback) { frames.set(++lastFrame, callback); return lastFrame; },
    cancelAnimationFrame(id) { frames.delete(id); },
    fetched: [],
    fetch(input) { win.fetched.push(String(input)); return Promise.resolve({ own: String(input) }); },
    WebAssembly: {
      instantiateStreaming: async (source) => ({ ownInstance: await source }),
      instantiate: async (module) => ({ of: module }),
    },
    Request: class { constructor(url) { this.url = url; } },
    Response: class { constructor(body, init) { this.body = body; this.init = init; } },
    location: { href: "http://swfscout.localhost/frame.html?play=t", origin: "http://swfscout.localhost" },
    top: { ruffleCore: async (address) => ({ compiledOnTop: address }) },
    // Runs the animation frames asked for; returns how many ran.
    runFrames() {
      const callbacks = [...frames.values()];
      frames.clear();
      for (const callback of callbacks) callback(0);
      return callbacks.length;
    },
  };
  return win;
}

test("a frame has no gamepads: Chromium never starts polling them", () => {
  const win = fakeWindow();
  installFrame(win);
  assert.deepStrictEqual(win.navigator.getGamepads(), []);
});

test("a player's audio contexts are closed when it goes, and not before", async () => {
  const win = fakeWindow();
  const hooks = installFrame(win);
  hooks.playerShown();
  const first = new win.AudioContext();
  const second = new win.AudioContext();
  assert.strictEqual(first.state, "running");
  hooks.playerGone();
  assert.deepStrictEqual([first.state, second.state], ["closed", "closed"]);
  // The next player's are its own.
  hooks.playerShown();
  const next = new win.AudioContext();
  assert.strictEqual(next.state, "running");
});

test("animation frames asked for while no player is on the page wait for the next", () => {
  const win = fakeWindow();
  const hooks = installFrame(win);
  let ran = 0;
  const ask = () => win.requestAnimationFrame(() => ++ran);
  ask();
  const cancelled = ask();
  win.cancelAnimationFrame(cancelled);
  assert.strictEqual(win.runFrames(), 0); // nothing wakes the renderer
  hooks.playerShown();
  assert.strictEqual(win.runFrames(), 1); // the one still asked for, once
  assert.strictEqual(ran, 1);
  ask();
  assert.strictEqual(win.runFrames(), 1); // while a player is on, at once
  hooks.playerGone();
  ask();
  assert.strictEqual(win.runFrames(), 0);
  assert.strictEqual(ran, 2);
});

test("Ruffle's WebAssembly is the module compiled on top, its fetch answered at once", async () => {
  const win = fakeWindow();
  installFrame(win);
  const answer = await win.fetch("/ruffle/core.wasm");
  assert.deepStrictEqual(win.fetched, []); // nothing fetched
  const made = await win.WebAssembly.instantiateStreaming(answer, {});
  assert.deepStrictEqual(made.module, { compiledOnTop: "http://swfscout.localhost/ruffle/core.wasm" });
  assert.deepStrictEqual(made.instance, { of: made.module });
  // Anything else goes as it would.
  await win.fetch("/ruffle/ruffle.js");
  await win.fetch("http://elsewhere.example/ruffle/x.wasm");
  assert.deepStrictEqual(win.fetched, ["/ruffle/ruffle.js", "http://elsewhere.example/ruffle/x.wasm"]);
});

test("should the page on top fail to give it, a frame makes its own", async () => {
  const win = fakeWindow();
  win.top.ruffleCore = () => Promise.reject(new Error("none"));
  installFrame(win);
  const made = await win.WebAssembly.instantiateStreaming(await win.fetch("/ruffle/core.wasm"), {});
  assert.deepStrictEqual(made, { ownInstance: { own: "http://swfscout.localhost/ruffle/core.wasm" } });
});

// The gateway's side of the frame's storage: what it keeps for the run, and
// what the frame asked of it (each request's method).
function fakeSavedStore() {
  const store = { values: new Map(), asked: [] };
  store.XMLHttpRequest = class {
    open(method, address, async) {
      this.method = method;
      this.address = address;
      this.async = async;
    }
    send(body) {
      store.asked.push(this.method + (this.async ? " async" : ""));
      if (this.method === "GET") {
        this.status = 200;
        this.responseText = [...store.values]
          .map(([name, value]) => encodeURIComponent(name) + "=" + encodeURIComponent(value))
          .join("&");
        return;
      }
      const fields = Object.fromEntries(body.split("&").map((part) => {
        const [name, value] = part.split("=");
        return [name, decodeURIComponent(value)];
      }));
      if ("value" in fields) store.values.set(fields.name, fields.value);
      else store.values.delete(fields.name);
      this.status = 204;
      this.responseText = "";
    }
  };
  return store;
}

test("a movie's saves outlive its frame: written through to the gateway, read back by its next play", () => {
  const store = fakeSavedStore();
  const name = "good.example/so.swf/save";
  {
    const win = Object.assign(fakeWindow(), { XMLHttpRequest: store.XMLHttpRequest });
    installFrame(win, "/saved").playerShown();
    assert.strictEqual(win.localStorage[name], undefined);
    win.localStorage[name] = "AMF+/=";
    win.localStorage.setItem("good.example/so.swf/other", "gone soon");
    win.localStorage.removeItem("good.example/so.swf/other");
  }
  assert.deepStrictEqual([...store.values], [[name, "AMF+/="]]);
  // A frame of a new player page (a new show): it finds the save.
  const win = Object.assign(fakeWindow(), { XMLHttpRequest: store.XMLHttpRequest });
  const hooks = installFrame(win, "/saved");
  hooks.playerShown();
  store.asked.length = 0;
  assert.strictEqual(win.localStorage.getItem(name), "AMF+/=");
  assert.strictEqual(win.localStorage[name], "AMF+/=");
  assert.deepStrictEqual(Object.keys(win.localStorage), [name]);
  assert.strictEqual(win.localStorage.length, 1);
  assert.deepStrictEqual(store.asked, ["GET"]); // once a play, synchronously
  delete win.localStorage[name];
  assert.strictEqual(store.values.size, 0);
  hooks.playerShown(); // the next play reads it again
  assert.strictEqual(win.localStorage.getItem(name), null);
  assert.deepStrictEqual(store.asked, ["GET", "POST", "GET"]);
});
