// CPU used by an idle window, under Xvfb: the program (plain launch, a fresh store) and the blank
// reference window (plim-blank-window), one after the other in the same run, each left untouched
// in three states for the same time:
//  - active: the window has the keyboard focus;
//  - inactive: the focus is on the root window and the pointer outside the window, as when
//    another program is used;
//  - minimised: the window is unmapped, which is what an X window manager does to a minimised
//    window (Xvfb has no window manager to ask).
// With PLIM_CLI set, the program is measured a second time syncing with a folder (a store that
// synced once through a local folder, so the window's minute rounds and file monitor run).
// Counted: user + system CPU ticks (USER_HZ, 1/100 s) of the process and every process it
// started (WebKit's web and network processes), from /proc, and beside them the X server's
// ticks (the cost of putting the frames on screen, which is not the program's own).
// Usage: PLIM_BIN=build/host/plim PLIM_REFERENCE_BIN=build/bench/shell/plim-blank-window
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/shell/idle.mjs [seconds per state, 60]
import { readFileSync, readdirSync, mkdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { basename, join, resolve } from 'node:path';
import { PLIM_BIN, PLIM_CLI, makeHome, sleep, startDirect, xdotool } from '../../tests/e2e/lib.js';
import { descendants } from './idle_pss.mjs';

const seconds = Number(process.argv[2] ?? 60);
const settleMs = 5000; // after the window appears: start-up work done, the page shown
const referenceBin = process.env.PLIM_REFERENCE_BIN;
if (!referenceBin) throw new Error('PLIM_REFERENCE_BIN must name plim-blank-window');

// user + system ticks of one process; 0 once it is gone.
function ticks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// The X server of this display (Xvfb started by xvfb-run), or null.
function xServerPid() {
  const display = process.env.DISPLAY ?? '';
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (basename(args[0]) === 'Xvfb' && args.includes(display)) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Ticks of the whole tree under pid, and of the X server, over ms of idleness.
async function measure(pid, xPid, ms) {
  const before = new Map(descendants(pid).map((p) => [p, ticks(p)]));
  const xBefore = xPid ? ticks(xPid) : 0;
  await sleep(ms);
  const pids = new Set([...before.keys(), ...descendants(pid)]);
  let sum = 0;
  for (const p of pids) sum += ticks(p) - (before.get(p) ?? 0);
  return { ticks: sum, xTicks: xPid ? ticks(xPid) - xBefore : null };
}

// The program's top-level window (the largest visible one it owns).
async function mainWindow(pid) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const ids = await xdotool('search', '--onlyvisible', '--pid', String(pid)).catch(() => '');
    let best = null;
    for (const id of ids.split('\n').filter(Boolean)) {
      const geometry = await xdotool('getwindowgeometry', '--shell', id).catch(() => '');
      const size = (k) => Number(geometry.match(new RegExp(`^${k}=(\\d+)`, 'm'))?.[1] ?? 0);
      const area = size('WIDTH') * size('HEIGHT');
      if (!best || area > best.area) best = { id, area };
    }
    if (best && best.area > 300 * 300) return best.id;
    if (Date.now() > deadline) throw new Error(`no window of process ${pid}`);
    await sleep(200);
  }
}

const rootWindow = () => xdotool('search', '--maxdepth', '0', '--name', '.*').then((o) => o.split('\n')[0]);

async function idleStates(bin, xPid, prepare = () => {}) {
  const home = makeHome('plim-idle-');
  prepare(home);
  const run = startDirect(home, [], resolve(bin));
  try {
    const pid = run.child.pid;
    const window = await mainWindow(pid);
    await xdotool('windowfocus', '--sync', window);
    await sleep(settleMs);
    const results = {};
    results.active = await measure(pid, xPid, seconds * 1000);
    // With the pointer over the window, a focus on the root window would still reach it.
    const [w, h] = (await xdotool('getdisplaygeometry')).split(' ');
    await xdotool('mousemove', '--sync', String(w - 1), String(h - 1));
    await xdotool('windowfocus', await rootWindow());
    await sleep(1000);
    results.inactive = await measure(pid, xPid, seconds * 1000);
    await xdotool('windowunmap', '--sync', window);
    await sleep(1000);
    results.minimised = await measure(pid, xPid, seconds * 1000);
    return results;
  } finally {
    await run.stop();
  }
}

const xPid = xServerPid();
const ours = await idleStates(PLIM_BIN, xPid);
const blank = await idleStates(referenceBin, xPid);
const syncing = PLIM_CLI
  ? await idleStates(PLIM_BIN, xPid, (home) => {
      const folder = join(home.home, 'Shared');
      mkdirSync(folder);
      mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
      const db = join(home.dataDir, 'plim.db');
      const note = JSON.parse(execFileSync(PLIM_CLI, ['--db', db, 'create_note']).toString());
      execFileSync(PLIM_CLI, ['--db', db, 'update_note', JSON.stringify({ ...note, title: 'Synced', body: 'b' })]);
      execFileSync(PLIM_CLI, ['--db', db, 'sync', folder]);
    })
  : null;
const pct = (t) => `${((t / (seconds * 100)) * 100).toFixed(2)} %`;
const cell = (r) => `${String(r.ticks).padStart(5)} ticks ${pct(r.ticks).padStart(7)}`;
const xCell = (r) => (r.xTicks === null ? '' : `   (X server ${r.xTicks} ticks)`);
console.log(`idle CPU over ${seconds} s per state, program and all its processes, % of one core`);
console.log(`state       ${'program'.padEnd(22)}  ${'blank window'.padEnd(22)}${syncing ? '  program syncing' : ''}`);
for (const state of ['active', 'inactive', 'minimised']) {
  console.log(`${state.padEnd(10)}  ${cell(ours[state])}    ${cell(blank[state])}` +
    `${syncing ? `    ${cell(syncing[state])}` : ''}` +
    `${xCell(ours[state])}${xCell(blank[state])}`);
}
