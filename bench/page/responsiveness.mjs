// Whether the window keeps painting and typing keeps working while the store works, in the real
// program (WebKit, SQLite store): a 100,000-note import and an export through the native panels,
// and broad searches at 100,000 notes. For each, the longest gap between frames (the page's
// requestAnimationFrame times) and the latency of real keys (xdotool, through GTK and WebKit:
// key sent -> input event -> next frame), beside the same figures for the idle window measured
// in the same run, with the same keys. Also how long another note takes to open meanwhile,
// beside the same open on the idle store.
// Run under a display: PLIM_BIN=build/host/plim xvfb-run -a -s "-screen 0 1280x800x24" \
//   node bench/page/responsiveness.mjs [NOTES]

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  App,
  makeHome,
  findDialog,
  waitWindowGone,
  typeText,
  key,
  sleep,
  screenshot,
  xdotool,
} from '../../tests/e2e/lib.js';

const COUNT = Number(process.argv[2] ?? 100000);
const KEY_EVERY_MS = 150;
const IDLE_MS = 5000;
const WORDS = 'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike note plan idea'.split(' ');

function makeDoc(n) {
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const word = () => WORDS[Math.floor(rnd() * WORDS.length)];
  const now = Date.now();
  const notes = Array.from({ length: n }, (_, i) => ({
    id: `bench-${i}`,
    title: `${word()} ${word()} ${i}`,
    body: Array.from({ length: 60 }, word).join(' '),
    tags: i % 7 === 0 ? [word()] : [],
    pinned: i % 200 === 0,
    created_at: now - i * 60000 - 5000,
    updated_at: now - i * 60000,
  }));
  return JSON.stringify({ exportedAt: now, notes, version: 1 });
}

// In the page: frame times, input event times and toasts, all as epoch milliseconds.
const PROBE = `
  const p = (window.__probe = { frames: [], inputs: [], toasts: [], progress: [], bar: [] });
  const loop = (t) => { p.frames.push(performance.timeOrigin + t); requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  const now = () => performance.timeOrigin + performance.now();
  document.addEventListener('input', () => p.inputs.push(now()), true);
  const toast = document.getElementById('toast');
  new MutationObserver(() => p.toasts.push([now(), toast.textContent])).observe(toast, { childList: true, characterData: true, subtree: true });
  // The bar leaves when the command has answered (it shows while a transfer lasts).
  const bar = document.getElementById('transfer-progress');
  new MutationObserver(() => p.bar.push([now(), bar.classList.contains('show')])).observe(bar, { attributes: true });
  window.plimHost.event.listen('plim://transfer-progress', ({ payload }) => p.progress.push([now(), payload]));`;

// Asks for another note's text a moment after it is called, as a click in the sidebar would, and
// keeps how long the answer took in window.__open (ms).
const OPEN_LATER = `window.__open = null;
  setTimeout(() => {
    const t = performance.now();
    window.plimHost.core.invoke('get_note', { id: arguments[0] }).then(() => { window.__open = performance.now() - t; });
  }, 300);`;
const openTook = async (app) => {
  await app.driver.wait(() => app.script('return window.__open !== null;'), 600000);
  return app.script('return window.__open;');
};

const probe = (app) => app.script('const p = window.__probe; const out = { ...p }; p.frames = []; p.inputs = []; p.toasts = []; p.progress = []; p.bar = []; return out;');

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};

// Longest gap between consecutive frames inside [from, to], counting the edges.
function longestGap(frames, from, to) {
  let last = from;
  let gap = 0;
  for (const f of frames) {
    if (f < from || f > to) continue;
    gap = Math.max(gap, f - last);
    last = f;
  }
  return Math.max(gap, to - last);
}

// Key sent -> next frame after its input event, for each key (the i-th key makes the i-th input,
// among the inputs from the first key to a few seconds after the last).
function typing(sent, data, until = sent.at(-1) + 3000) {
  if (sent.length === 0) return { latencies: [], lost: 0 };
  const inputs = data.inputs.filter((t) => t >= sent[0] - 1 && t <= until);
  const out = [];
  for (let i = 0; i < Math.min(sent.length, inputs.length); i++) {
    const frame = data.frames.find((f) => f >= inputs[i]);
    if (frame !== undefined) out.push(frame - sent[i]);
  }
  return { latencies: out, lost: sent.length - inputs.length };
}

// phases: [keys, inputs until] where the keys were interrupted (by a panel), matched apart.
function row(name, data, from, to, sent, phases = [[sent]]) {
  const latencies = [];
  let lost = 0;
  for (const [keys, until] of phases) {
    const t = typing(keys, data, until);
    latencies.push(...t.latencies);
    lost += t.lost;
  }
  const gap = longestGap(data.frames, from, to);
  const fmt = (x) => (Number.isFinite(x) ? x.toFixed(0).padStart(6) : '     -');
  return {
    name,
    gap,
    text: `${name.padEnd(34)} ${fmt(to - from)} ms  longest frame gap ${fmt(gap)} ms  typing median ${fmt(quantile(latencies, 0.5))} p90 ${fmt(quantile(latencies, 0.9))} max ${fmt(Math.max(...latencies))} ms (keys ${sent.length}${lost > 0 ? `, ${lost} without input` : ''})`,
  };
}

// Sends a key every KEY_EVERY_MS until done() (checked every few keys) or the time runs out;
// answers the send times (epoch ms).
async function keysUntil(keyName, done, maxMs, checkEvery = 4) {
  const sent = [];
  const end = Date.now() + maxMs;
  for (let i = 0; Date.now() < end; i++) {
    if (i % checkEvery === 0 && i > 0 && (await done())) break;
    sent.push(Date.now());
    await key(keyName);
    await sleep(Math.max(0, sent[sent.length - 1] + KEY_EVERY_MS - Date.now()));
  }
  return sent;
}

async function choosePath(path, locationKey) {
  const dialog = await findDialog(20000);
  await sleep(300); // the panel takes the keyboard once it is mapped
  await key(locationKey);
  await sleep(200);
  await typeText(path);
  await sleep(200);
  await key('Return');
  await waitWindowGone(dialog, 20000);
}

const toastSays = (app, prefix) => () =>
  app.script("return document.getElementById('toast').textContent.startsWith(arguments[0]);", prefix);

async function idle(app, name) {
  await app.click('#body-input');
  await probe(app);
  const from = Date.now();
  const sent = await keysUntil('x', async () => false, IDLE_MS);
  const to = Date.now();
  await sleep(300);
  return row(name, await probe(app), from, to, sent);
}

const dialogShown = async () => {
  try {
    await findDialog(0);
    return true;
  } catch {
    return false;
  }
};

// Clicks a footer button and its dialog's choice, and types into the note: export makes its document before its panel
// opens (keys stop as the panel appears, so none reach it), import reads and stores the file
// after its panel closes. Frames count from the click to the closing toast (`until`).
// `other` is a note that is not open: it is asked for while the host works.
async function transfer(app, name, [button, choice], path, locationKey, until, workBeforePanel, other) {
  await app.script("document.getElementById('toast').textContent = '';");
  await probe(app);
  const from = Date.now();
  await app.click(button);
  await sleep(300); // the dialog of the kinds
  await app.click(choice);
  let before = [];
  if (workBeforePanel) {
    await app.script(OPEN_LATER, other);
    await app.click('#body-input');
    before = await keysUntil('x', dialogShown, 600000, 1);
  }
  const panelShown = Date.now();
  await choosePath(path, locationKey);
  const panelClosed = Date.now();
  if (!workBeforePanel) await app.script(OPEN_LATER, other);
  // xdotool's synchronous move waits for a move that never comes when the pointer is already
  // where it is sent: move it away first.
  await xdotool('mousemove', '1', '1');
  await app.click('#body-input');
  let shot = null;
  const after = await keysUntil(
    'x',
    async () => {
      if (!shot && Date.now() - panelClosed > 3000) shot = await screenshot(`responsiveness-${button.slice(1)}`);
      return toastSays(app, until)();
    },
    600000,
  );
  await app.driver.wait(toastSays(app, until), 600000);
  await sleep(300);
  const data = await probe(app);
  const to = data.toasts.find(([, t]) => t.startsWith(until))?.[0] ?? Date.now();
  const lastReport = data.bar.findLast(([, shown]) => !shown)?.[0] ?? data.progress.at(-1)?.[0] ?? to;
  const open = await openTook(app);
  const rows = [
    row(name, data, from, to, [...before, ...after].filter((t) => t < to), [
      [before, panelShown + 500],
      [after.filter((t) => t < to)],
    ]),
    row('  before its panel', data, from, panelShown, before, [[before, panelShown + 500]]),
    row("  after its panel, the host's work", data, panelClosed, lastReport, after.filter((t) => t < lastReport)),
    row('  then the page taking the answer', data, lastReport, to, after.filter((t) => t >= lastReport && t < to)),
  ];
  rows.push({ text: `${'  opening another note meanwhile'.padEnd(34)} ${open.toFixed(0).padStart(6)} ms` });
  return { rows, shot, reports: data.progress.length };
}

async function main() {
  const home = makeHome('plim-bench-');
  const docPath = join(home.home, 'notes.json');
  writeFileSync(docPath, makeDoc(COUNT));
  const app = await App.start({ home });
  await app.script(PROBE);
  const other = (await app.invoke('create_note')).value.id;
  await app.click('#new-note-btn');
  await sleep(500);
  const lines = [];
  try {
    lines.push((await idle(app, 'idle window, empty store')).text);
    await app.script(OPEN_LATER, other);
    lines.push(`${'opening a note, idle store'.padEnd(34)} ${(await openTook(app)).toFixed(0).padStart(6)} ms`);
    const imp = await transfer(app, `import ${COUNT} notes`, ['#import-btn', '#import-choose-file'], docPath, 'ctrl+l', 'Imported', false, other);
    lines.push(...imp.rows.map((r) => r.text));
    lines.push((await idle(app, `idle window, ${COUNT} notes`)).text);
    const exp = await transfer(app, `export ${COUNT} notes`, ['#export-btn', '#export-choose-json'], join(home.home, 'out.json'), 'ctrl+a', 'Notes exported', true, other);
    lines.push(...exp.rows.map((r) => r.text));

    // Broad searches: one letter, then clearing it, typed into the search field.
    await app.click('#search-input');
    await probe(app);
    const from = Date.now();
    const sent = [];
    for (const letter of ['a', 'e', 'o', 'n']) {
      for (const k of [letter, 'BackSpace']) {
        sent.push(Date.now());
        await key(k);
        await sleep(1500);
      }
    }
    const to = Date.now();
    lines.push(row(`broad searches at ${COUNT} notes`, await probe(app), from, to, sent).text);
    lines.push(`(progress reports seen: import ${imp.reports}, export ${exp.reports}; screenshots ${imp.shot}, ${exp.shot})`);
  } finally {
    await app.close();
  }
  console.log(`notes: ${COUNT} (real program; keys every ${KEY_EVERY_MS} ms; target: longest frame gap under 100 ms)`);
  for (const l of lines) console.log(l);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
