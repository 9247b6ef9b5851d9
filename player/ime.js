// What the desktop's input method composes reaches the movie as it commits it, as Flash
// Player on a Japanese Windows took it from the system's input method.
//
// When one of the movie's input fields has the keyboard, Ruffle focuses an input element of
// its own (#virtual-keyboard, hidden in its shadow tree), so the browser's input method is
// on; Ruffle hands whatever that element holds to the movie as typed keys at every `input`,
// and empties it. During a composition that would hand the movie every step of it ("ｒ",
// "る", "るｍ", ...) and break the composition off. So here, while a composition is under
// way, its `input` events stop at the window and never reach Ruffle, and what it commits
// (compositionend) is given to the movie the way Ruffle gives it typed text, one key for each
// character (in the form a Windows input method gives it); a cancelled composition gives
// nothing. Text that comes without a composition (typed keys, a paste, an input method's
// direct commit) is left to Ruffle as before.
//
// The element is kept on the field's caret (caret.js): the browser tells the input method
// where its caret is, so the candidate window opens where the child types, and the
// composition shows there, as the input method's own window showed it on Windows.
"use strict";
(() => {
  // The element's look while it composes (the page's style sheet does not reach into Ruffle's
  // shadow tree); hidden again once it has committed, as Ruffle hides it.
  const SHOWN = { opacity: "1", background: "#fff", color: "#000", border: "1px solid #888", padding: "0 2px",
    zIndex: "10", fontFamily: '"Ume UI Gothic", sans-serif', width: "auto", fieldSizing: "content" };
  const HIDDEN = { opacity: "0" };

  const isRuffles = (el) => el instanceof HTMLInputElement && el.id === "virtual-keyboard" &&
    el.getRootNode() instanceof ShadowRoot && el.getRootNode().host.localName === "ruffle-player";
  const target = (e) => e.composedPath()[0];

  // The element on the caret, in the page's pixels: the canvas's pixels scaled to its box.
  function place(el) {
    const caret = window.stageCanvas?.layers.caret?.where();
    const canvas = el.getRootNode().querySelector("canvas");
    if (!caret || !canvas) return;
    const box = canvas.getBoundingClientRect();
    const sx = box.width / canvas.width, sy = box.height / canvas.height;
    const height = Math.max((caret.bottom - caret.top) * sy, 8);
    Object.assign(el.style, {
      position: "fixed", left: `${box.left + caret.x * sx}px`, top: `${box.top + caret.top * sy}px`,
      height: `${height}px`, maxWidth: `${Math.max(box.right - (box.left + caret.x * sx), 40)}px`,
      fontSize: `${Math.round(height * 0.8)}px`,
    });
  }

  // Where the Japanese code page Windows uses (932) and JIS part ways, a Windows input method
  // gives the first: a stage made on Windows compares what it reads with those ("ねむ～"),
  // where Mozc on Linux gives the second ("ねむ〜").
  const AS_ON_WINDOWS = new Map([["\u301c", "\uff5e"], ["\u2016", "\u2225"], ["\u2212", "\uff0d"],
    ["\u00a2", "\uffe0"], ["\u00a3", "\uffe1"], ["\u00ac", "\uffe2"]]);

  function give(player, text) {
    for (const typed of text) {
      const key = AS_ON_WINDOWS.get(typed) ?? typed;
      for (const type of ["keydown", "keyup"]) player.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true }));
    }
  }

  window.addEventListener("focusin", (e) => {
    const el = target(e);
    if (!isRuffles(el)) return;
    place(el);
    // The caret is drawn a frame after the field has the keyboard, and blinks: looked for again.
    requestAnimationFrame(() => requestAnimationFrame(() => place(el)));
  }, true);
  window.addEventListener("focusout", (e) => {
    if (isRuffles(target(e))) window.stageCanvas?.layers.caret?.forget();
  }, true);

  window.addEventListener("compositionstart", (e) => {
    const el = target(e);
    if (!isRuffles(el)) return;
    place(el);
    Object.assign(el.style, SHOWN);
  }, true);
  window.addEventListener("input", (e) => {
    if (e.isComposing && isRuffles(target(e))) e.stopImmediatePropagation();
  }, true);
  window.addEventListener("compositionend", (e) => {
    const el = target(e);
    if (!isRuffles(el)) return;
    Object.assign(el.style, HIDDEN);
    el.value = "";
    give(el.getRootNode().host, e.data || "");
    place(el);  // where the caret has gone with the text
  }, true);
})();
