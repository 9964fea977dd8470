// Whether the window keeps drawing while an import runs, in the real program: 10,000 notes from
// a Markdown folder (sub-folders as tags) and, as the reference in the same run, our JSON
// document of the same notes, each imported into a fresh store through the page's Import dialog
// and the native panels, while the page records its requestAnimationFrame times. Prints, for
// each, the longest gap between frames and the time from the panel's closing to the import's
// end on screen (the summary or the toast, with the list read again). Goal: longest gap under
// 100 ms. GAPS=1 also lists each gap over 80 ms, from when the command answered. Run under a
// display:
//   PLIM_BIN=build/host/plim xvfb-run -a -s "-screen 0 1280x800x24" node bench/page/import-frames.mjs [NOTES]

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, findDialog, waitWindowGone, typeText, key, sleep } from '../../tests/e2e/lib.js';

const COUNT = Number(process.argv[2] ?? 10000);
const FOLDERS = 20;
// The idle window's frames are watched this long first, for the gaps the machine itself makes.
const IDLE_MS = 5000;
const WORDS = 'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike note plan idea'.split(' ');

// The notes both inputs hold: title, body, tags (the folder's name first), pinned, times.
function makeNotes(n) {
  let seed = 11;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const word = () => WORDS[Math.floor(rnd() * WORDS.length)];
  const now = Date.now();
  return Array.from({ length: n }, (_, i) => ({
    folder: `project-${i % FOLDERS}`,
    title: `${word()} ${word()} ${i}`,
    body: `${Array.from({ length: 60 }, word).join(' ')}\n\n- [ ] ${word()}\n- [x] ${word()}\n`,
    tags: i % 7 === 0 ? [word()] : [],
    pinned: i % 200 === 0,
    created: now - i * 60000 - 5000,
    updated: now - i * 60000,
  }));
}

function writeMarkdownFolder(root, notes) {
  for (let f = 0; f < FOLDERS; f++) mkdirSync(join(root, `project-${f}`), { recursive: true });
  for (const n of notes) {
    const front = [
      '---',
      `title: ${n.title}`,
      `tags: [${n.tags.join(', ')}]`,
      `pinned: ${n.pinned}`,
      `created: ${new Date(n.created).toISOString()}`,
      `updated: ${new Date(n.updated).toISOString()}`,
      '---',
    ].join('\n');
    writeFileSync(join(root, n.folder, `${n.title}.md`), `${front}\n${n.body}`);
  }
}

function writeJsonDocument(path, notes) {
  const doc = notes.map((n, i) => ({
    id: `bench-${i}`,
    title: n.title,
    body: n.body,
    tags: [...n.tags, n.folder],
    pinned: n.pinned,
    created_at: n.created,
    updated_at: n.updated,
  }));
  writeFileSync(path, JSON.stringify({ exportedAt: Date.now(), notes: doc, version: 1 }));
}

// In the page: frame times and the import's end on screen, as epoch milliseconds.
const PROBE = `
  const p = (window.__probe = { frames: [], done: null, progress: 0, answered: null, listed: null });
  new MutationObserver(() => { if (p.answered !== null && p.listed === null) p.listed = now(); })
    .observe(document.getElementById('notes-list'), { childList: true, subtree: true });
  const loop = (t) => { p.frames.push(performance.timeOrigin + t); requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  const now = () => performance.timeOrigin + performance.now();
  const end = () => { if (p.done === null) p.done = now(); };
  new MutationObserver(() => { if (document.getElementById('toast').textContent.startsWith('Imported')) end(); })
    .observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
  new MutationObserver(() => { if (!document.getElementById('import-summary-modal').classList.contains('hidden')) end(); })
    .observe(document.getElementById('import-summary-modal'), { attributes: true });
  window.plimHost.event.listen('plim://transfer-progress', () => p.progress++);
  // The bar leaves when the import command has answered: the host's work before, the page's after.
  const bar = document.getElementById('transfer-progress');
  new MutationObserver(() => { if (!bar.classList.contains('show')) p.answered = now(); })
    .observe(bar, { attributes: true, attributeFilter: ['class'] });`;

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

// Imports path through the Import dialog's choice and the panel; answers the figures.
async function importThrough(name, choice, path, isFolder) {
  const home = makeHome('plim-bench-import-');
  const app = await App.start({ home });
  try {
    await app.script(PROBE);
    await sleep(1000);
    const idleFrom = Date.now();
    await sleep(IDLE_MS);
    const idleGap = longestGap(await app.script('return window.__probe.frames;'), idleFrom, Date.now());
    await app.click('#import-btn');
    await sleep(300);
    await app.click(choice);
    const panel = await findDialog(20000);
    await sleep(400);
    await key('ctrl+l');
    await sleep(200);
    await typeText(isFolder ? `${path}/` : path);
    await sleep(300);
    await key('Return');
    if (isFolder) {
      await sleep(400);
      try {
        await waitWindowGone(panel, 1500);
      } catch {
        await key('ctrl+Return');
      }
    }
    await waitWindowGone(panel, 20000);
    const closed = Date.now();
    await app.driver.wait(() => app.script('return window.__probe.done !== null;'), 600000);
    await sleep(300);
    const p = await app.script('return window.__probe;');
    const count = (await app.invoke('list_notes')).value.length;
    const answered = p.answered ?? p.done;
    if (process.env.GAPS) {
      const gaps = [];
      for (let i = 1; i < p.frames.length; i++) if (p.frames[i] - p.frames[i - 1] > 80 && p.frames[i] > closed) gaps.push([p.frames[i - 1] - answered, p.frames[i] - p.frames[i - 1]]);
      console.log(name, 'gaps over 80 ms [start after the answer, length]', JSON.stringify(gaps.map(([a, b]) => [Math.round(a), Math.round(b)])), 'list drawn at', Math.round(p.listed - answered), 'end at', Math.round(p.done - answered));
    }
    return {
      name,
      gap: longestGap(p.frames, closed, p.done),
      total: p.done - closed,
      host: [answered - closed, longestGap(p.frames, closed, answered)],
      page: [p.done - answered, longestGap(p.frames, answered, p.done)],
      idleGap,
      count,
      reports: p.progress,
    };
  } finally {
    await app.close();
  }
}

async function main() {
  const home = makeHome('plim-bench-input-');
  const notes = makeNotes(COUNT);
  const folder = join(home.home, 'markdown');
  writeMarkdownFolder(folder, notes);
  const doc = join(home.home, 'notes.json');
  writeJsonDocument(doc, notes);
  const rows = [
    await importThrough(`Markdown folder, ${COUNT} files`, '#import-choose-folder', folder, true),
    await importThrough(`JSON document (reference)`, '#import-choose-file', doc, false),
  ];
  console.log(`notes: ${COUNT} (real program; from the panel's closing to the import's end on screen; goal: longest frame gap under 100 ms)`);
  for (const r of rows) {
    console.log(
      `${r.name.padEnd(30)} total ${r.total.toFixed(0).padStart(6)} ms  longest frame gap ${r.gap.toFixed(0).padStart(5)} ms` +
        `  (idle window over ${IDLE_MS / 1000} s before: ${r.idleGap.toFixed(0)} ms; notes stored ${r.count}; progress reports ${r.reports})`,
    );
    const part = (label, [ms, gap]) => `  ${label.padEnd(28)} ${ms.toFixed(0).padStart(6)} ms  longest frame gap ${gap.toFixed(0).padStart(5)} ms`;
    console.log(part("the host's work", r.host));
    console.log(part('the page taking the answer', r.page));
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
