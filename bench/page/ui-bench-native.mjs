// Speed of the notes interface with 10,000 notes in the real program (WebKit, SQLite store):
// start-up to the sidebar shown, search input to the rebuilt sidebar, opening a note, and the
// body's input handling. Input is dispatched inside the page (WebDriver cannot type here).
// Beside them, as a reference measured in the same run: the smallest change the page can make (one
// text) to the next frame.
// Then the idle memory of the program with those notes loaded, launched plainly (no automation):
// Pss summed over the program and every process it started, beside a blank GTK + WebKit window
// (plim-blank-window, from PLIM_REFERENCE_BIN or the build folder PLIM_BIN is in) measured the
// same way in the same run.
// Run under a display: PLIM_BIN=build/host/plim xvfb-run -a node bench/page/ui-bench-native.mjs [notes]

import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { App, PLIM_BIN, makeHome } from '../../tests/e2e/lib.js';
import { idlePss, mb } from '../shell/idle_pss.mjs';

const COUNT = Number(process.argv[2] ?? 10000);
const STARTS = 5; // launches timed to the sidebar (each opens the same store)
const REFERENCE_BIN = resolve(
  process.env.PLIM_REFERENCE_BIN ?? join(dirname(dirname(resolve(PLIM_BIN))), 'bench', 'shell', 'plim-blank-window'),
);
// The program is launched plainly and its list is not watched: memory is sampled from this long
// after the launch. At 100,000 notes the list is shown within about 5 s on a busy machine, and
// the window's process gives back the heap that reading it took once the window has not painted
// for a second, which the scan line allows in the half of its cycle it rests.
const SETTLE_MS = 15000;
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

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, p90 ${q(0.9).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`;
};

// In the page: runs act(), then resolves with the time until the first frame after the list (or
// the given element) changed.
const MEASURE = `
  const [kind, arg, done] = arguments;
  const frame = (t0) => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now() - t0), 0)));
  const list = document.getElementById('notes-list');
  if (kind === 'search') {
    const input = document.getElementById('search-input');
    const t0 = performance.now();
    new MutationObserver((_, o) => { o.disconnect(); frame(t0).then(done); }).observe(list, { childList: true });
    input.value = arg;
    input.dispatchEvent(new Event('input'));
  } else if (kind === 'open') {
    const item = list.querySelectorAll('.note-item')[arg];
    const t0 = performance.now();
    item.click();
    frame(t0).then(done);
  } else if (kind === 'frame') {
    // Reference: the smallest change the page can make (one text), to the next frame.
    const count = document.getElementById('note-count');
    const t0 = performance.now();
    count.textContent = count.textContent + ' ';
    frame(t0).then(done);
  } else if (kind === 'type') {
    const body = document.getElementById('body-input');
    const t0 = performance.now();
    body.value += arg;
    body.dispatchEvent(new Event('input'));
    frame(t0).then(done);
  }`;

async function main() {
  const home = makeHome('plim-bench-');
  let app = await App.start({ home });
  // Importing 100,000 notes through the page takes longer than WebDriver's default 30 s.
  await app.driver.manage().setTimeouts({ script: 600000 });
  const added = await app.invoke('import_notes_json', { payload: makeDoc(COUNT) });
  if (!added.ok) throw new Error(JSON.stringify(added));
  await app.close();

  const starts = [];
  for (let run = 0; run < STARTS; run++) {
    app = await App.start({ home });
    // The page marks the moment its sidebar is first built; a page without the mark is timed by
    // polling for the first entry (an upper bound).
    const shown = await app.driver.wait(
      () =>
        app.script(`const m = performance.getEntriesByName('plim-sidebar-shown')[0];
          if (m) return m.startTime;
          return document.querySelector('#notes-list .note-item') ? -performance.now() : null;`),
      60000,
    );
    starts.push(Math.abs(shown));
    if (shown < 0) console.log('(page without the start-up mark: polled upper bound)');
    const count = await app.script("return document.getElementById('note-count').textContent;");
    if (count !== `${COUNT} notes`) throw new Error(`unexpected count ${count}`);
    if (run < STARTS - 1) await app.close();
  }
  const measure = (kind, arg) => app.driver.executeAsyncScript(MEASURE, kind, arg);
  const search = [];
  for (const word of ['bravo', 'kilo 1', 'note 99']) {
    for (let i = 1; i <= word.length; i++) search.push(await measure('search', word.slice(0, i)));
    search.push(await measure('search', ''));
  }
  const open = [];
  for (let i = 0; i < 20; i++) open.push(await measure('open', 1 + (i % 15)));
  const typing = [];
  for (let i = 0; i < 40; i++) {
    typing.push(await measure('type', 'x'));
    if (i % 10 === 9) await new Promise((r) => setTimeout(r, 800)); // let the autosave run
  }
  const floor = [];
  for (let i = 0; i < 20; i++) floor.push(await measure('frame', null));
  await app.close();
  const pss = await idlePss(PLIM_BIN, home, true, SETTLE_MS);
  const reference = existsSync(REFERENCE_BIN) ? await idlePss(REFERENCE_BIN, makeHome('plim-bench-'), true, SETTLE_MS) : null;
  console.log(`notes: ${COUNT} (real program)`);
  console.log(`reference, one text changed to next frame: ${stats(floor)}`);
  console.log(`start-up to sidebar shown (from navigation start): ${stats(starts)}`);
  console.log(`search input to rebuilt sidebar: ${stats(search)}`);
  console.log(`open a note: ${stats(open)}`);
  console.log(`body input to next frame: ${stats(typing)}`);
  const pssLine = ([mean, high]) => `mean ${mb(mean)}, highest ${mb(high)}`;
  console.log(`idle Pss, program + children, ${COUNT} notes loaded, over a 12 s cycle: ${pssLine(pss)}`);
  if (reference) console.log(`reference, blank window + children, same cycle: ${pssLine(reference)}`);
  else console.log(`(no reference window at ${REFERENCE_BIN}: build the plim-blank-window target)`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
