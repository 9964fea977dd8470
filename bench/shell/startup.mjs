// Start-up time and idle memory of the real program, under Xvfb:
//  - from the program's exec (its start time in /proc, 10 ms steps) to the page's first call
//    reading the list ("begin_note_list", which start-up reads the list in parts with, or
//    "list_notes" from a page that reads it whole), as the program receives it: with
//    PLIM_STARTUP_TRACE set the program writes when its window asks for the page, when the page
//    is first requested and when each command is first called,
//  - the proportional set size (Pss, smaps_rollup) summed over the program and every process it
//    started (WebKit's web and network processes) after a plain launch, in MB (10^6 bytes) and
//    MiB. The page's scan line sweeps the window every 12 s and its frames pass paint buffers
//    through the window's process, so idle memory rises and falls with that cycle:
//    it is sampled every 250 ms over one whole cycle, from 3 s to 15 s after the launch, and
//    reported as the mean over the cycle, with the highest sample and the sample at 5 s.
// With PLIM_REFERENCE_BIN naming plim-blank-window (a window with nothing but a one-line page,
// drawn without hardware acceleration), each run also measures that window, for figures to set
// the program's against: from its exec to its page's first script (it prints the moment, and
// when it asked for the page), and its idle memory sampled the same way. Both are launched directly, the same way, each time from
// the process's own exec, with a fresh home.
// Usage: PLIM_BIN=build/host/plim [PLIM_REFERENCE_BIN=build/bench/shell/plim-blank-window]
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/shell/startup.mjs [runs]
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { PLIM_BIN, makeHome, sleep, startDirect } from '../../tests/e2e/lib.js';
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
const phases = []; // [exec to the page's load, the load to the page's request, the request to the list call]
const referencePhases = []; // [exec to the page's load, the load to the first script]
const pssMB = []; // per run: [mean over the cycle, highest sample, sample at 5 s]
const referenceMB = []; // the same for the reference window
const referenceStartMs = []; // exec to the reference page's first script

// Launches bin directly in a fresh home and waits for a line of its output matching pattern
// (whose first group is a wall-clock time in ms). Answers every match of `moments` (name ->
// pattern) as ms after the process's exec.
async function launchUntil(bin, env, pattern, moments) {
  const home = makeHome('plim-bench-');
  Object.assign(home.env, env);
  const run = startDirect(home, [], resolve(bin));
  try {
    const deadline = Date.now() + 15000;
    while (!pattern.test(run.output.text) && Date.now() < deadline) await sleep(10);
    const launched = startedAt(run.child.pid);
    const found = {};
    for (const [name, p] of Object.entries(moments)) {
      const match = run.output.text.match(p);
      if (!match) throw new Error(`${bin} never wrote ${p}:\n${run.output.text}`);
      found[name] = Number(match[1]) - launched;
    }
    return found;
  } finally {
    await run.stop();
  }
}

for (let i = 0; i < runs; i++) {
  const listCall = /^call (?:begin_note_list|list_notes) ([\d.]+)$/m;
  const pageLoad = /^page load ([\d.]+)$/m;
  const ours = await launchUntil(PLIM_BIN, { PLIM_STARTUP_TRACE: '1' }, listCall, {
    load: pageLoad,
    page: /^page requested ([\d.]+)$/m,
    list: listCall,
  });
  startMs.push(ours.list);
  phases.push([ours.load, ours.page - ours.load, ours.list - ours.page]);
  if (referenceBin) {
    const firstScript = /^first script ([\d.]+)$/m;
    const reference = await launchUntil(referenceBin, {}, firstScript, { load: pageLoad, script: firstScript });
    referenceStartMs.push(reference.script);
    referencePhases.push([reference.load, reference.script - reference.load]);
  }

  pssMB.push(await idlePss(PLIM_BIN, makeHome('plim-bench-'), i === 0));
  if (referenceBin) referenceMB.push(await idlePss(referenceBin, makeHome('plim-bench-'), i === 0));
}
console.log(`exec to the page's first list call: median ${median(startMs).toFixed(0)} ms  (runs: ${startMs.map((x) => x.toFixed(0)).join(', ')})`);
const phaseText = (rows) => rows.map((row) => row.map((x) => x.toFixed(0)).join('/')).join(', ');
console.log(`  of which exec to the page's load / the load to the page's request / the request to the list call (ms): ${phaseText(phases)}`);
if (referenceBin) {
  console.log(`reference window, exec to first script: median ${median(referenceStartMs).toFixed(0)} ms  (runs: ${referenceStartMs.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`  of which exec to the page's load / the load to the first script (ms): ${phaseText(referencePhases)}`);
  const differences = startMs.map((x, k) => x - referenceStartMs[k]);
  console.log(`  program minus reference, run by run: median ${median(differences).toFixed(0)} ms  (runs: ${differences.map((x) => x.toFixed(0)).join(', ')})`);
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
