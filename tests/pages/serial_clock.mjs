// Playwright's page clock, while it follows real time, catches up with it in an asynchronous loop
// that nothing awaits, and every `Date.now()` in the page moves it on as well. A `runFor`,
// `fastForward` or `pauseAt` from a test that arrives meanwhile runs a second loop beside it; the
// two move the time in turn, and whichever ends last sets it: sometimes back below timers the
// other loop had already scheduled (a frame loop then stands still for the difference),
// sometimes past a pause point the test had just chosen. Page tests read times, so here every
// move of the clock waits for the one before it, measures its target from the time it starts at,
// and holds real time off while it runs: `runFor(300)` moves the page exactly 300 ms, whatever
// the machine is doing. A clock that followed real time follows it again once the moves are done.
//
// Runs in the page before any other script: it catches the clock's controller as Playwright
// installs it (by assigning `globalThis.__pwClock`) and wraps it. The members used are those of
// the pinned playwright-core; an upgrade that changes them fails here at once.
export function serializePageClock() {
  let clock;
  Object.defineProperty(globalThis, '__pwClock', {
    configurable: true,
    enumerable: false,
    get: () => clock,
    set: (value) => {
      clock = value;
      wrap(value && value.controller);
    },
  });

  function wrap(controller) {
    const members = ['_runTo', '_innerPause', '_innerResume', '_replayLogOnce', '_timers', '_now'];
    if (!controller || members.some((name) => !(name in controller))) {
      throw new Error('the page clock has changed: its moves can no longer be put in order');
    }
    const runTo = controller._runTo.bind(controller);
    let last = Promise.resolve();
    let pending = 0;
    let followAgain = false;

    const inTurn = (move) => {
      pending += 1;
      const run = last.then(move).finally(() => {
        pending -= 1;
        if (pending === 0 && followAgain) {
          followAgain = false;
          controller._innerResume();
        }
      });
      last = run.catch(() => {});
      return run;
    };
    const holdStill = () => {
      if (!controller._realTime) return;
      followAgain = true;
      controller._innerPause();
    };
    // Timers already due by `to` are called at `to`, once, as a fast-forward does.
    const fastForwardTo = async (to) => {
      for (const timer of controller._timers.values()) {
        if (to > timer.callAt) timer.callAt = to;
      }
      await runTo(to);
    };

    // The catch-up with real time comes here too.
    controller._runTo = (to) => inTurn(() => runTo(to));
    controller.runFor = (ticks) => {
      controller._replayLogOnce();
      if (ticks < 0) throw new TypeError('Negative ticks are not supported');
      holdStill();
      return inTurn(() => runTo(controller._now.ticks + ticks));
    };
    controller.fastForward = (ticks) => {
      controller._replayLogOnce();
      holdStill();
      return inTurn(() => fastForwardTo(controller._now.ticks + (ticks | 0)));
    };
    // A catch-up that has already passed the pause point leaves the clock where it ended.
    controller.pauseAt = (time) => {
      controller._replayLogOnce();
      followAgain = false;
      controller._innerPause();
      return inTurn(async () => {
        const toConsume = Math.max(0, time - controller._now.time);
        await fastForwardTo(controller._now.ticks + toConsume);
        return toConsume;
      });
    };
    controller.resume = () => {
      controller._replayLogOnce();
      if (pending) followAgain = true;
      else controller._innerResume();
    };
  }
}
