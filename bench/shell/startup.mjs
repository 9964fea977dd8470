// Start-up time and idle memory of the real program, under Xvfb:
//  - from the program's exec (its start time in /proc, 10 ms steps) to the page's first
//    call reading the list ("begin_note_list", which start-up reads the list in parts with, or
//    "list_notes" from a page that reads it whole; the bridge notes when each command is first
//    called),
//  - the proportional set size (Pss, smaps_rollup) summed over the program and every process it
//    started (WebKit's web and network processes) after a plain launch (no automation), in MB
//    (10^6 bytes) and MiB. The page's scan line sweeps the window every 12 s and each frame of it
//    passes window-sized buffers through the program, so idle memory rises and falls with that
//    cycle: it is sampled every 250 ms over one whole cycle, from 3 s to 15 s after the launch,
//    and reported as the mean over the cycle, with the highest sample and the sample at 5 s.
// With PLIM_REFERENCE_BIN naming plim-blank-window (a window with nothing but a one-line page,
// drawn without hardware acceleration), each run also measures that window, for figures to set
// the program's against: from its exec to its page's first script (it prints the moment), and
// its idle memory sampled the same way. The program is started by WebKitWebDriver (to read the
// page's clock), the reference directly; both times start at the process's own exec.
// Usage: PLIM_BIN=build/host/plim [PLIM_REFERENCE_BIN=build/bench/shell/plim-blank-window]
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/shell/startup.mjs [runs]
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { App, PLIM_BIN, makeHome, sleep, startDirect } from '../../tests/e2e/lib.js';
import { idlePss, mb } from './idle_pss.mjs';

const runs = Number(process.argv[2] ?? 5);
const referenceBin = process.env.PLIM_REFERENCE_BIN && resolve(process.env.PLIM_REFERENCE_BIN);

// Wall-clock time (ms since the epoch) at which a process started.
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const bootMs = Date.now() - uptime * 1000;
  return bootMs + (ticks / 100) * 1000; // USER_HZ is 100 on Linux
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const startMs = [];
const phases = []; // [exec to the page's navigation start, navigation start to the list's call]
const pssMB = []; // per run: [mean over the cycle, highest sample, sample at 5 s]
const referenceMB = []; // the same for the reference window
const referenceStartMs = []; // exec to the reference page's first script

// Launches the reference window, answers the time from its exec to its page's first script.
async function referenceFirstScript(bin) {
  const run = startDirect(makeHome('plim-bench-'), [], resolve(bin));
  try {
    const deadline = Date.now() + 15000;
    let match = null;
    while (!(match = run.output.text.match(/^first script ([\d.]+)$/m)) && Date.now() < deadline) await sleep(20);
    if (!match) throw new Error(`the reference window reported no script:\n${run.output.text}`);
    return Number(match[1]) - startedAt(run.child.pid);
  } finally {
    await run.stop();
  }
}

for (let i = 0; i < runs; i++) {
  const home = makeHome('plim-bench-');
  const app = await App.start({ home });
  const launched = startedAt(app.programPids()[0]);
  const firstList = await app.driver.wait(
    () => app.script('const first = window.plimHostInternals.firstCalls; const at = first.begin_note_list ?? first.list_notes; return at === undefined ? null : performance.timeOrigin + at;'),
    15000,
  );
  startMs.push(firstList - launched);
  const navStart = await app.script('return performance.timeOrigin;');
  phases.push([navStart - launched, firstList - navStart]);
  await app.close();
  if (referenceBin) referenceStartMs.push(await referenceFirstScript(referenceBin));

  pssMB.push(await idlePss(PLIM_BIN, makeHome('plim-bench-'), i === 0));
  if (referenceBin) referenceMB.push(await idlePss(referenceBin, makeHome('plim-bench-'), i === 0));
}
console.log(`exec to the page's first list call: median ${median(startMs).toFixed(0)} ms  (runs: ${startMs.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  of which exec to page navigation start / navigation start to the list call (ms): ${phases.map(([a, b]) => `${a.toFixed(0)}/${b.toFixed(0)}`).join(', ')}`);
if (referenceBin) {
  console.log(`reference window, exec to first script: median ${median(referenceStartMs).toFixed(0)} ms  (runs: ${referenceStartMs.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`  program minus reference, run by run (ms): ${startMs.map((x, k) => (x - referenceStartMs[k]).toFixed(0)).join(', ')}`);
}
function report(what, figures) {
  const column = (k) => figures.map((run) => run[k]);
  const runsOf = (k) => `(runs, MB: ${column(k).map((x) => x.toFixed(1)).join(', ')})`;
  console.log(`idle Pss, ${what} + children, mean over a 12 s cycle: median ${mb(median(column(0)))}  ${runsOf(0)}`);
  console.log(`  highest sample: median ${mb(median(column(1)))}  ${runsOf(1)}`);
  console.log(`  sample at 5 s: median ${mb(median(column(2)))}  ${runsOf(2)}`);
}
report('program', pssMB);
if (referenceBin) report('reference window', referenceMB);
