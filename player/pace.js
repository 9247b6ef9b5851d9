// When Ruffle's loop turns: a stand-in for requestAnimationFrame, each turn one frame of the
// stage's layers (canvas.js). Ruffle's loop turns on the browser's animation frames, 60 a
// second, whatever the movie's rate; each costs the browser's compositors their work even when
// nothing is drawn. So a movie whose rate is known and cannot change (an ActionScript 1 or 2
// movie: page.js tells stageCanvas.pace) turns on a timer at its own rate, as Flash Player did,
// a little quicker so that no turn falls behind a frame (Ruffle runs a frame when one is due and
// draws it). While the stage stands still (its last frame repeated the one before) any movie's
// loop turns on a timer of its own, once a movie frame or less often, until a frame is drawn
// again or the child moves the mouse or presses a key, which brings the movie's pace, or the
// browser's frames, back at once.
"use strict";
(() => {
  const STILL_TICK_MIN = 16, STILL_TICK_MAX = 100;  // ms between turns while the stage stands still
  const PACE_AHEAD = 0.97;   // of a movie frame, between turns
  const FASTEST_PACED = 55;  // frames a second; a quicker movie keeps the animation frames

  const requestFrame = window.requestAnimationFrame.bind(window);
  const cancelFrame = window.cancelAnimationFrame.bind(window);
  const turns = new Map();  // an id given to Ruffle → how to cancel what it is waiting on now
  let ids = 0;
  let standing = false;     // the last frame drawn repeated the one before
  let frameInterval = 0;    // ms between the last two frames drawn
  let lastFrameAt = 0;
  let pace = 0;             // ms between turns on the movie's own timer; 0: none
  let nextTurn = 0;

  function run(callback, time) {
    const { drawn, repeated } = window.stageCanvas.frame(callback, time);
    if (!drawn) return;
    const now = performance.now();
    frameInterval = now - lastFrameAt;
    lastFrameAt = now;
    standing = repeated;
  }
  function onFrame(id, callback) {
    const frame = requestFrame((time) => {
      turns.delete(id);
      run(callback, time);
    });
    turns.set(id, { cancel: () => cancelFrame(frame), callback });
  }
  function onTimer(id, callback) {
    const timer = setTimeout(() => {
      turns.delete(id);
      run(callback, performance.now());
    }, Math.min(STILL_TICK_MAX, Math.max(STILL_TICK_MIN, frameInterval)));
    turns.set(id, { cancel: () => clearTimeout(timer), callback, still: true });
  }
  function onPace(id, callback) {
    const now = performance.now();
    // Due at even steps from the last turn's time, so that the turns keep the movie's rate
    // on average; one that came late by a whole step starts again from now.
    nextTurn = nextTurn > now - pace ? nextTurn + pace : now + pace;
    const timer = setTimeout(() => {
      turns.delete(id);
      run(callback, performance.now());
    }, Math.max(0, nextTurn - now));
    turns.set(id, { cancel: () => clearTimeout(timer), callback });
  }

  window.requestAnimationFrame = (callback) => {
    const id = ++ids;
    (standing ? onTimer : pace ? onPace : onFrame)(id, callback);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    turns.get(id)?.cancel();
    turns.delete(id);
  };
  function wake() {
    standing = false;
    for (const [id, turn] of turns) {
      if (!turn.still) continue;
      turn.cancel();
      (pace ? onPace : onFrame)(id, turn.callback);
    }
  }
  for (const kind of ["pointermove", "pointerdown", "pointerup", "wheel", "keydown", "keyup"]) {
    window.addEventListener(kind, wake, { capture: true, passive: true });
  }
  // The movie's rate, if it cannot change (0: it may, or none is known).
  window.stageCanvas.pace = (framesPerSecond) => {
    pace = framesPerSecond > 0 && framesPerSecond < FASTEST_PACED ? (1000 / framesPerSecond) * PACE_AHEAD : 0;
  };
})();
