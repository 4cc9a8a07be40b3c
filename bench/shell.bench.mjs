// Figures of the real window: the bridge's round trip for small and large calls beside the bare
// hop through the same message handler (a message refused at the token check), and the time
// from the program's start to its page being loaded. Calls and hops alternate, so that both see
// the same machine; each figure comes with its anchor, their ratio and its spread over rounds.
import { startProgram, waitFor } from '../tests/shell/webdriver.mjs';

const kRounds = 7;
const kPairsPerRound = 150;
const kLargePairs = 5;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const spread = (values) => `${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)}`;

// Page-side helpers. performance.now() ticks in whole milliseconds in the web view, so each small
// call starts on a tick and, once it has settled, spin steps are counted up to the next tick and
// then over one whole tick more: their ratio is the part of the last tick that the call did not
// use. The clock so made reads to a few microseconds; on a crowded machine a spin that loses
// the processor reads too long or too short, which the medians and the spread show.
const kPageHelpers = `
  const nextTick = () => {
    const now = performance.now();
    let tick;
    while ((tick = performance.now()) === now);
    return tick;
  };
  const timed = async (call) => {
    const start = nextTick();
    await call();
    const tick = performance.now();
    let rest = 0;
    let edge;
    while ((edge = performance.now()) === tick) rest++;
    let whole = 0;
    while (performance.now() === edge) whole++;
    return edge - Math.min(1, rest / Math.max(1, whole)) - start;
  };
  // The bare hop: the same handler, refused at the token check before any command is read.
  const bareHop = (message) =>
    window.webkit.messageHandlers.melodane.postMessage(message).then(() => 'answered', () => 'refused');
`;

async function smallRoundTrip(session) {
  const times = { call: [], hop: [] };
  const ratios = [];
  let command = '';
  for (let round = 0; round < kRounds; round++) {
    const result = await session.executeAsync(`
      const [pairs, done] = arguments;
      ${kPageHelpers}
      (async () => {
        const probe = await hostBridge.invoke('check_file_exists', { path: '/' })
          .then(() => true, (e) => !/not found/.test(e));
        const command = probe ? 'check_file_exists' : 'no_such_command';
        const call = () => hostBridge.invoke(command, { path: '/' }).catch(() => {});
        const hop = () => bareHop({ kind: 'invoke', command, args: { path: '/' } });
        for (let i = 0; i < 30; i++) { await call(); await hop(); }
        const calls = [], hops = [];
        for (let i = 0; i < pairs; i++) {
          // Alternate which goes first, so neither always follows the other.
          if (i % 2) { calls.push(await timed(call)); hops.push(await timed(hop)); }
          else { hops.push(await timed(hop)); calls.push(await timed(call)); }
        }
        // Back to back with the whole-millisecond clock: the mean, a check on the fine clock.
        const first = performance.now();
        for (let i = 0; i < pairs; i++) await call();
        const coarseMean = (performance.now() - first) / pairs;
        done({ command, calls, hops, coarseMean });
      })();`, [kPairsPerRound]);
    command = result.command;
    times.call.push(...result.calls);
    times.hop.push(...result.hops);
    ratios.push(median(result.calls) / median(result.hops));
    times.coarse = (times.coarse ?? []).concat(result.coarseMean);
  }
  const us = (ms) => `${(ms * 1000).toFixed(0)} µs`;
  console.log(
    `bridge round trip of ${command}, ${kRounds} rounds of ${kPairsPerRound} alternating pairs: ` +
      `p50 ${us(median(times.call))}, p99 ${us(quantile(times.call, 0.99))} ` +
      `(mean ${us(times.call.reduce((a, b) => a + b, 0) / times.call.length)}, ` +
      `back to back by the whole-ms clock ${us(median(times.coarse))}); ` +
      `bare hop p50 ${us(median(times.hop))}, p99 ${us(quantile(times.hop, 0.99))}; ` +
      `ratio of p50s ${median(ratios).toFixed(2)} (rounds ${spread(ratios)})`);
  console.log(
    `bench-row: small command round trip (${command}) in the real window | ` +
      `p50 ${us(median(times.call))}, p99 ${us(quantile(times.call, 0.99))} | ` +
      `bare hop p50 ${us(median(times.hop))}, p99 ${us(quantile(times.hop, 0.99))} | ` +
      `${median(ratios).toFixed(2)} | ${spread(ratios)} over ${kRounds} rounds`);
}

async function largeRoundTrip(session, megabytes) {
  const calls = [], hops = [], ratios = [];
  let answer = '';
  for (let pair = 0; pair < kLargePairs; pair++) {
    const result = await session.executeAsync(`
      const [size, hopFirst, done] = arguments;
      ${kPageHelpers}
      (async () => {
        const data = 'a'.repeat(size);
        let answer = '';
        const call = () => hostBridge.invoke('hash', { data }).then(
          () => { answer = 'resolved'; },
          (error) => { answer = 'rejected: ' + String(error).slice(0, 60); });
        const hop = () => bareHop({ kind: 'invoke', command: 'hash', args: { data } });
        const time = async (run) => { const start = performance.now(); await run(); return performance.now() - start; };
        let callMs, hopMs;
        if (hopFirst) { hopMs = await time(hop); callMs = await time(call); }
        else { callMs = await time(call); hopMs = await time(hop); }
        done({ callMs, hopMs, answer });
      })();`, [megabytes * 1000 * 1000, pair % 2 === 1]);
    calls.push(result.callMs);
    hops.push(result.hopMs);
    ratios.push(result.callMs / result.hopMs);
    answer = result.answer;
  }
  console.log(
    `bridge round trip carrying a ${megabytes} MB string (hash, ${answer}), ${kLargePairs} ` +
      `alternating pairs: ${median(calls).toFixed(0)} ms (${spread(calls)}); bare hop with the ` +
      `same string ${median(hops).toFixed(0)} ms (${spread(hops)}); ratio ${median(ratios).toFixed(2)} ` +
      `(${spread(ratios)})`);
  console.log(
    `bench-row: ${megabytes} MB string argument (hash) in the real window | ` +
      `${median(calls).toFixed(0)} ms | bare hop with the same string ${median(hops).toFixed(0)} ms | ` +
      `${median(ratios).toFixed(2)} | ${spread(ratios)} over ${kLargePairs} pairs`);
}

const program = await startProgram();
const { session, profile } = program;
try {
  await session.command('POST', '/timeouts', { script: 600000 });
  await waitFor(() => session.execute('return document.readyState === "complete"'), 'index.html');
  const loadedAt = await session.execute(
    'return performance.timeOrigin + performance.getEntriesByType("navigation")[0].loadEventEnd');
  console.log(`process start to index.html loaded: ${(loadedAt - profile.startedAt()).toFixed(0)} ms`);

  await smallRoundTrip(session);
  for (const megabytes of [10, 100]) await largeRoundTrip(session, megabytes);
} finally {
  await program.stop();
}
