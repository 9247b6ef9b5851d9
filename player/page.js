// One stage window. The service (hub) opens it in advance, off-screen, with Ruffle already
// started on a blank movie; a launch moves it on screen and calls stagePlay().
//
// What the page's scripts and the service (player/driver.py) reach of one another, on window:
//   name            made by              used by
//   stageCanvas     canvas.js            page.js (the movie's rate, to pace.js and the bands);
//                                        its layers (canvas.js lists them), pace.js
//   stageDrawing    page.js              bands.js: what draws the stage, for the log
//   stageReport     the service          page.js: what it tells the service (a DevTools binding)
//   stageBound      page.js              the service, once it has added stageReport
//   stagePlay, stageFail, stageFocus, stageOpenSpare, stageNotice, stageProjector
//                   page.js              the service
"use strict";
const setup = JSON.parse(document.getElementById("setup").textContent);
// Ruffle drops some of a stage's links without asking the page: getURL to the stage's own
// window (_self, _parent, _top, or none) and javascript: links, since the stage has no script
// access, and FSCommand: links, since nothing on the page takes them (docs/player.md, "What a
// stage may reach"). It only writes a warning, without the address. The address is the last
// one it resolved just before: every address it resolves goes through its URL rewrite rules,
// whose one rule here notes it and matches nothing.
let lastAddress = "";
class AddressNoted extends RegExp {
  [Symbol.search](text) {
    lastAddress = String(text);
    return -1;
  }
}
window.RufflePlayer = { config: { ...setup.config, urlRewriteRules: [[new AddressNoted("(?!)"), ""]] } };
let player = null;
// Flash Player heard no game controller, and Ruffle asks the browser for them on every turn of
// its loop, which keeps the browser polling the machine's devices 60 times a second.
Object.defineProperty(Navigator.prototype, "getGamepads", { value: () => [] });

// Ruffle streams its WebAssembly through a Response of its own making (to show progress),
// which has no address, and V8 keeps compiled code only for a module compiled from a
// response with one. So the module is compiled from the browser's cached file itself.
let wasmUrl = null;
const realFetch = window.fetch.bind(window);
window.fetch = (input, init) => {
  const url = new URL(String(input instanceof Request ? input.url : input), location.href);
  if (url.pathname.endsWith(".wasm")) wasmUrl = url.href;
  // A load from anywhere but this origin is refused here, as the page's policy would refuse
  // it, so that the log has its address (the policy's report gives only the scheme of a file:).
  if (url.origin !== location.origin) {
    tell("refused", `a load of ${url.href}`);
    return Promise.reject(new TypeError("Failed to fetch"));
  }
  return realFetch(input, init);
};
const realStreaming = WebAssembly.instantiateStreaming;
WebAssembly.instantiateStreaming = async (source, imports) => {
  const response = await source;
  if (!response.url && wasmUrl) {
    response.body?.cancel().catch(() => {});
    return realStreaming(realFetch(wasmUrl), imports);
  }
  return realStreaming(response, imports);
};

// What the page tells the service goes over the browser's DevTools pipe, through the function
// the service adds to this window (stageReport, a binding): a movie's own requests reach only
// the web server, which takes nothing in. A window opened from another page may run before the
// service has added it: its reports wait here until stageBound() is called.
const untold = [];
function tell(what, detail) {
  untold.push(JSON.stringify({ what, detail: String(detail ?? "") }));
  stageBound();
}
// What draws the stage canvas, as bands.js says it: for the log.
window.stageDrawing = (detail) => tell("drawing", detail);
function stageBound() {
  while (untold.length && typeof window.stageReport === "function") window.stageReport(untold.shift());
}

// What a stage saves (its SharedObjects): Ruffle keeps each in the page's localStorage, under
// its full name, as its .sol file's bytes in base64. Here they are the page's own: the service
// hands a stage its objects from their files when it plays (stagePlay), and every change goes
// to the service at once, which has it on disk before the next. The browser's own storage
// keeps none of them, so losing it, or the whole profile, loses no save. What it held from
// before is sent once, for the service to make files of.
const saved = new Map();
const browserStore = window.localStorage;
const carried = {};  // what the browser held, until the service has made files of it
if (setup.carry) {
  for (let i = 0; i < browserStore.length; i++) {
    const key = browserStore.key(i);
    if (key?.startsWith(`${location.hostname}/`)) carried[key] = browserStore.getItem(key);
  }
  tell("carry", JSON.stringify(carried));
}
// Ruffle reads and writes the objects as the storage's named properties.
const storing = {
  getItem: (key) => (saved.has(String(key)) ? saved.get(String(key)) : null),
  setItem: (key, value) => {
    saved.set(String(key), String(value));
    tell("save", JSON.stringify({ key: String(key), data: String(value) }));
  },
  removeItem: (key) => {
    if (saved.delete(String(key))) tell("save", JSON.stringify({ key: String(key), data: null }));
  },
  clear: () => { for (const key of [...saved.keys()]) storing.removeItem(key); },
  key: (index) => [...saved.keys()][index] ?? null,
};
const stageStorage = new Proxy({}, {
  get: (_, name) => (name === "length" ? saved.size : Object.hasOwn(storing, name) ? storing[name] :
    typeof name === "string" && saved.has(name) ? saved.get(name) : undefined),
  set: (_, name, value) => { storing.setItem(name, value); return true; },
  deleteProperty: (_, name) => { storing.removeItem(name); return true; },
  has: (_, name) => saved.has(String(name)),
  ownKeys: () => [...saved.keys()],
  getOwnPropertyDescriptor: (_, name) => (saved.has(String(name)) ?
    { value: saved.get(String(name)), writable: true, enumerable: true, configurable: true } : undefined),
});
Object.defineProperty(window, "localStorage", { value: stageStorage, writable: false, configurable: false });
function holdSaves(stage) {
  saved.clear();
  for (const [key, value] of Object.entries(stage.saves || {})) saved.set(key, value);
  // The first stage after the browser's saves were sent may have been checked before they
  // were made files: it gets its own of them here (the service decides what it may write).
  const reached = (key) => (stage.reach || []).some((start) => key.startsWith(start) &&
    (!key.slice(start.length).includes("/") || key[start.length] === "#"));
  for (const [key, value] of Object.entries(carried)) if (!saved.has(key) && reached(key)) saved.set(key, value);
}

// Ruffle's warnings, as its log writes them: "%cWARN%c <its source file>:<line>%c <message>".
// Only Ruffle's own code writes those (a movie's trace() is not a warning), and only these
// few are links. The rest are not shown, as before Ruffle's log level let warnings through.
const DROPPED = [
  [/^web\/src\/navigator\.rs:\d+ .*script access is not allowed/, () => `a script link ${lastAddress}`],
  [/^web\/src\/navigator\.rs:\d+ .*in the current tab/, () => `a page opened in the stage's own window at ${lastAddress}`],
];
// A movie's fscommand (ActionScript 1 and 2: also a getURL of "FSCommand:..."; 3: flash.system's),
// which Ruffle does not answer: the service answers it as the projector did (projector.py).
const FSCOMMAND = /^core\/src\/avm(?:1\/fscommand|2\/globals\/flash\/system)\.rs:\d+ Un(?:handled|known) FSCommand: (.*)$/s;
const consoleLog = console.log.bind(console);
Object.defineProperty(console, "log", {
  value: (...args) => {
    const warning = /^%cWARN%c (.*?)%c ?(.*)$/s.exec(String(args[0]));
    if (!warning) return consoleLog(...args);
    const line = `${warning[1]} ${warning[2]}`;
    const command = FSCOMMAND.exec(line);
    if (command) return tell("fscommand", command[1]);
    for (const [pattern, told] of DROPPED) {
      const found = pattern.exec(line);
      if (found) return tell("refused", told(found));
    }
  },
  writable: false, configurable: false,
});

// A stage that opens a web page (getURL, navigateToURL) makes Ruffle ask the page to confirm
// it first: the page always says no, and tells the service which page it was. Nothing may put
// the browser's own confirmation back.
Object.defineProperty(window, "confirm", {
  value: (question) => {
    const address = /website (.*)$/s.exec(String(question));
    tell("refused", address ? `a page opened in another window at ${address[1]}` : String(question));
    return false;
  },
  writable: false, configurable: false,
});
// Nor does anything else on the page open another window or page: Ruffle's own menu ("About
// Ruffle") and the links on its messages would open the web in a full browser window, from
// which a child could go anywhere. Refused and told, as a stage's links are. The service opens
// its spare windows with the browser's own window.open, kept here for it alone (a stage has
// no script access).
const browserOpen = window.open.bind(window);
Object.defineProperty(window, "stageOpenSpare", { value: (url, features) => browserOpen(url, "_blank", features) });
Object.defineProperty(window, "open", {
  value: (url) => { tell("refused", `a window opened at ${url}`); return null; },
  writable: false, configurable: false,
});
for (const kind of ["click", "auxclick"]) {
  window.addEventListener(kind, (e) => {
    const link = e.composedPath().find((node) => node instanceof HTMLAnchorElement && node.hasAttribute("href"));
    if (link && (link.target || !link.getAttribute("href").startsWith("#"))) {
      e.preventDefault();
      tell("refused", `a link to ${link.href}`);
    }
  }, true);
}
// The browser's own right-click menu (where there is no movie, as on a page that says what
// failed) has "Open in Chromium", "View page source" and "Inspect". Ruffle shows its menu over
// the movie all the same: only the browser's is stopped.
const stopped = new Set();  // what of the browser's own the log has heard of: each once
function stop(e, what) {
  e.preventDefault();
  if (!stopped.has(what)) {
    stopped.add(what);
    tell("stopped", what);
  }
}
window.addEventListener("contextmenu", (e) => stop(e, "right-click menu"), true);
// A load the page's policy stopped (a stage's loadMovie or data from another address).
document.addEventListener("securitypolicyviolation", (e) =>
  tell("refused", `a load of ${e.blockedURI} (${e.effectiveDirective})`));

// The browser's own shortcuts (file, save and print dialogs, history, downloads, the page's
// source, the developer tools, reload) do nothing in a stage window, whether the movie has
// the keyboard or not. The movie still hears the keys: only the browser's default is stopped.
// Copy, cut and paste (Ctrl with C, X, V or Insert, nothing else held) are the text field's, as
// in Flash Player: the browser's default is what gives Ruffle the clipboard's text (`paste`).
const CLIPBOARD_KEYS = new Set(["c", "x", "v", "Insert"]);
window.addEventListener("keydown", (e) => {
  const alt = e.altKey && !e.getModifierState("AltGraph");
  if (!(e.ctrlKey || e.metaKey || alt || /^F\d{1,2}$/.test(e.key))) return;
  // (Ctrl+Shift+C is the inspector's.)
  if ((e.ctrlKey || e.metaKey) && !alt && !e.shiftKey && CLIPBOARD_KEYS.has(e.key)) return;
  if (["Control", "Meta", "Shift", "Alt"].includes(e.key)) return e.preventDefault();  // a shortcut's first key
  const held = [[e.ctrlKey, "ctrl"], [e.metaKey, "meta"], [e.shiftKey, "shift"], [alt, "alt"]];
  stop(e, `shortcut ${[...held.filter(([on]) => on).map(([, name]) => name), e.key].join("+")}`);
}, true);

// What the movie's fscommands have set, as the service tells it (projector.py): the movie at
// its own size, centred, when it may not be scaled; Escape leaves full screen unless the movie
// takes every key (the movie hears Escape either way).
let projector = { fullscreen: false, allowscale: true, trapallkeys: false };
function placeMovie() {
  const movie = player?.ruffle().metadata;
  const ownSize = !projector.allowscale && movie?.width && movie?.height;
  // Whole pixels from the window's corner: a half pixel would blur every line of the movie.
  const at = (room, size) => `${Math.floor((room - size) / 2)}px`;
  for (const [name, value] of [["width", ownSize && `${movie.width}px`], ["height", ownSize && `${movie.height}px`],
    ["left", ownSize && at(innerWidth, movie.width)], ["top", ownSize && at(innerHeight, movie.height)]]) {
    player?.style.setProperty(name, value || "");
  }
  player?.classList.toggle("own-size", Boolean(ownSize));
}
window.stageProjector = (settings) => {
  projector = { ...projector, ...settings };
  placeMovie();
};
window.addEventListener("resize", placeMovie);
window.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && projector.fullscreen && !projector.trapallkeys) tell("escape");
}, true);

// What failed, in Japanese and English with the reason, in place of the stage (and of
// anything Ruffle showed, which is in English only and links to the web), with a button that
// closes the window; Return and Escape close it too.
function showFailure(failure) {
  player?.remove();
  player = null;
  document.body.replaceChildren();
  const box = document.createElement("div");
  box.className = "failure";
  box.append(...paragraphs(failure));
  const close = document.createElement("button");
  close.textContent = "閉じる / Close";
  close.addEventListener("click", () => tell("close"));
  box.append(close);
  document.body.append(box);
  document.title = failure.title || document.title;
  window.focus();
  close.focus();
}
window.addEventListener("keydown", (e) => {
  if (document.querySelector(".failure") && ["Enter", "Escape"].includes(e.key)) tell("close");
});

// What the stage could not do and plays on without (a save that could not be written), said
// over it for a while; another notice takes its place.
const NOTICE_SHOWN = 10000;  // ms
function paragraphs(words) {
  return [["ja", words.ja], ["en", words.en], ["why", words.why || ""]].map(([cls, text]) => {
    const p = document.createElement("p");
    p.className = cls;
    p.textContent = text;
    return p;
  });
}
window.stageNotice = (notice) => {
  document.querySelector(".notice")?.remove();
  const box = document.createElement("div");
  box.className = "notice";
  box.append(...paragraphs(notice));
  document.body.append(box);
  setTimeout(() => box.remove(), NOTICE_SHOWN);
};

// Once a window has failed it says so and stays so: what Ruffle does after it panicked is of no use.
let failedAs = null;
function fail(kind, why) {
  if (failedAs) return;
  failedAs = kind;
  tell("failed", `${kind}: ${why}`);
  showFailure({ ...setup.failures[kind], why: setup.stage ? `${setup.stage.title}: ${why}` : why });
}

function ruffleMissing() {
  fail("ruffleMissing", "its script did not load");
}

// Ruffle offers no event for a movie it cannot read or for a panic: either way it replaces
// the movie with its own screen (#panic in its shadow tree), which carries the error's
// message, and destroys the player. That screen is watched for.
function watchForPanic(element) {
  let played = false;
  element.addEventListener("loadedmetadata", () => { played = true; });
  const shadow = element.shadowRoot;
  if (!shadow) return;
  new MutationObserver(() => {
    const panic = shadow.getElementById("panic");
    if (!panic || element !== player) return;
    const details = panic.querySelector("textarea")?.value || "";
    const message = /Error message: (.*)/.exec(details)?.[1] || details.split("\n")[1] || "unknown";
    // The movie's address is the page's own business: the window's title names the stage.
    fail(panicKind(message, played), `Ruffle: ${message.replace(/:? ?https?:\/\/\S*/g, "")}`);
  }).observe(shadow, { childList: true, subtree: true });
}

function panicKind(message, played) {
  if (/Ruffle WASM|WebAssembly|CompileError/i.test(message)) return "ruffleDamaged";
  if (/^Failed to fetch/.test(message)) return "unreadable";
  if (/^Not a valid swf/.test(message) || !played) return "rejected";
  return "stopped";
}

function newPlayer() {
  player?.remove();
  player = window.RufflePlayer.newest().createPlayer();
  const made = player;
  made.addEventListener("loadedmetadata", () => {
    // An ActionScript 1 or 2 movie keeps the rate its header gives: its frames come on a timer (pace.js).
    const movie = made.ruffle().metadata;
    window.stageCanvas?.pace?.(movie && !movie.isActionScript3 ? movie.frameRate : 0);
    window.stageCanvas?.layers.bands?.rate(movie ? movie.frameRate : 0);
    tell("playing");
  });
  watchForPanic(player);
  document.body.replaceChildren(player);
}

// Plays a stage in this window: called by the service through the DevTools pipe.
window.stagePlay = async (stage) => {
  setup.stage = stage;
  projector = { fullscreen: false, allowscale: true, trapallkeys: false };
  holdSaves(stage);  // before the movie can ask for them
  document.title = stage.title;
  newPlayer();
  try {
    await player.ruffle().load({ url: stage.url, ...stage.options });
  } catch (e) {
    return fail(panicKind(String(e?.cause || e), false), String(e?.cause || e));
  }
  takeFocus();
};

// The movie has the keyboard as soon as it shows, without the click a page would otherwise
// need: Ruffle hears keys once focus is inside its element, where its own container (in the
// element's shadow tree) is what a click focuses. The container shows only once the movie's
// first frame is ready, and only a shown element takes the focus: so, on every frame until then.
// Where the focus is inside the element already it stays: a movie's input field that has the
// keyboard has it in Ruffle's own input element, which the input method composes in.
function takeFocus(tries = 600) {
  if (tries === 600) window.focus();
  if (player?.shadowRoot?.activeElement) return;
  const container = player?.shadowRoot?.getElementById("container");
  container?.focus({ preventScroll: true });
  if (player?.shadowRoot?.activeElement !== container && tries > 0) {
    requestAnimationFrame(() => takeFocus(tries - 1));
  }
}
window.stageFocus = () => player && takeFocus();
window.stageFail = (failure) => showFailure(failure);

window.addEventListener("DOMContentLoaded", async () => {
  // The frame after the first has been drawn: a new stage window comes on screen then.
  requestAnimationFrame(() => requestAnimationFrame(() => tell("drawn")));
  if (setup.failure) return showFailure(setup.failure);
  if (failedAs) return;  // ruffleMissing() has told
  // A script that loaded but did not run (cut short or garbled) leaves no player to make.
  if (!window.RufflePlayer.newest) return fail("ruffleDamaged", "its script did not start");
  if (setup.stage) return window.stagePlay(setup.stage);
  // A spare window: start Ruffle now (its WebAssembly is what takes the time), on a blank
  // movie, so that a launch only has to load the stage. The compiled module stays with the
  // page; the blank movie's player goes, with its memory and its loop of frames, which would
  // otherwise keep the browser drawing a window nobody sees.
  newPlayer();
  try {
    await player.ruffle().load({ url: "/blank.swf", splashScreen: false });
  } catch (e) {
    return fail("ruffleDamaged", String(e?.cause || e));
  }
  player.remove();
  player = null;
  tell("ready");
});
