// Figures of the real window: the bridge's round trip for small and large calls, and the time
// from the program's start to its page being loaded.
import { startProgram, waitFor } from '../tests/shell/webdriver.mjs';

const program = await startProgram();
const { session, profile } = program;
try {
  await waitFor(() => session.execute('return document.readyState === "complete"'), 'index.html');
  const loadedAt = await session.execute(
    'return performance.timeOrigin + performance.getEntriesByType("navigation")[0].loadEventEnd');
  console.log(`process start to index.html loaded: ${(loadedAt - profile.startedAt()).toFixed(0)} ms`);

  // A small synchronous command; while none is registered, an unknown name takes the same road
  // through the bridge and is answered by the table with a rejection.
  const small = await session.executeAsync(`
    const done = arguments[0];
    (async () => {
      const probe = await hostBridge.invoke('check_file_exists', { path: '/' }).then(() => true, (e) => !/not found/.test(e));
      const command = probe ? 'check_file_exists' : 'no_such_command';
      const once = () => hostBridge.invoke(command, { path: '/' }).catch(() => {});
      for (let i = 0; i < 50; i++) await once();
      const times = [];
      const first = performance.now();
      for (let i = 0; i < 1000; i++) {
        const start = performance.now();
        await once();
        times.push(performance.now() - start);
      }
      const mean = (performance.now() - first) / 1000;
      times.sort((a, b) => a - b);
      done({ command, p50: times[500], p99: times[990], mean });
    })();`);
  // The web view's clock ticks in whole milliseconds, so the mean is given in finer steps.
  console.log(`bridge round trip of ${small.command} over 1000 calls: ` +
              `p50 ${small.p50.toFixed(0)} ms, p99 ${small.p99.toFixed(0)} ms, ` +
              `mean ${(small.mean * 1000).toFixed(0)} µs`);

  for (const megabytes of [10, 100]) {
    const large = await session.executeAsync(`
      const [size, done] = arguments;
      const data = 'a'.repeat(size);
      const start = performance.now();
      hostBridge.invoke('hash', { data }).then(
        () => done({ ms: performance.now() - start, answer: 'resolved' }),
        (error) => done({ ms: performance.now() - start, answer: 'rejected: ' + String(error).slice(0, 60) }));`,
      [megabytes * 1000 * 1000]);
    console.log(`bridge round trip carrying a ${megabytes} MB string (hash, ${large.answer}): ` +
                `${large.ms.toFixed(0)} ms`);
  }
} finally {
  await program.stop();
}
