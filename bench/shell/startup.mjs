// Start-up time and idle memory of the real program, under Xvfb:
//  - from the launch to the page's first "list_notes" call (the bridge notes when each command is
//    first called; the launch is taken just before WebDriver starts the program),
//  - the proportional set size (Pss, smaps_rollup) summed over the program and every process it
//    started (WebKit's web and network processes), after the page has been idle for 3 s.
// Usage: PLIM_BIN=build/host/plim xvfb-run -a -s "-screen 0 1280x800x24" node bench/shell/startup.mjs [runs]
import { readFileSync } from 'node:fs';
import { App, makeHome, childPids, sleep } from '../../tests/e2e/lib.js';

const runs = Number(process.argv[2] ?? 5);

function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childPids(all[i]));
  return all;
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]);
  } catch {
    return 0;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const startMs = [];
const pssMiB = [];
for (let i = 0; i < runs; i++) {
  const home = makeHome('plim-bench-');
  const launched = Date.now();
  const app = await App.start({ home });
  const firstList = await app.driver.wait(
    () => app.script('return window.plimHostInternals.firstCalls.list_notes === undefined ? null : performance.timeOrigin + window.plimHostInternals.firstCalls.list_notes;'),
    15000,
  );
  startMs.push(firstList - launched);
  await sleep(3000);
  const pids = app.programPids().flatMap(descendants);
  const names = pids.map((p) => { try { return readFileSync(`/proc/${p}/comm`, 'utf8').trim(); } catch { return '?'; } });
  pssMiB.push(pids.reduce((sum, p) => sum + pssKiB(p), 0) / 1024);
  if (i === 0) console.log(`processes measured: ${names.join(', ')}`);
  await app.close();
}
console.log(`launch to first list_notes: median ${median(startMs).toFixed(0)} ms  (runs: ${startMs.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`idle Pss, program + children: median ${median(pssMiB).toFixed(1)} MiB  (runs: ${pssMiB.map((x) => x.toFixed(1)).join(', ')})`);
