// Takes the screenshot the AppStream metadata shows (docs/screenshots/main-window.png): the
// real window under Xvfb on a store of a few sample notes, one of them open and rendered. Run through
// scripts/screenshot.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { App, PLIM_CLI, makeHome, waitFor } from '../tests/e2e/lib.js';

const out = process.argv[2];
const home = makeHome('plim-screenshot-');
const db = join(home.dataDir, 'plim.db');
mkdirSync(home.dataDir, { recursive: true });
const cli = (...args) => JSON.parse(execFileSync(PLIM_CLI, ['--db', db, ...args], { env: home.env }));

const notes = [
  ['Reading list', '- *The Name of the Rose*\n- *A Pattern Language*\n- *Mrs Dalloway*', ['books'], false],
  ['Garden', 'Plant the tulip bulbs before the first frost.\nCut back the lavender in March.', ['home'], false],
  ['Trip to Lisbon', '## Days\n1. Alfama and the castle\n2. Belém by tram 15\n3. Sintra\n\nPack: light coat, walking shoes.', ['travel'], false],
  ['Weekly plan', '## This week\n- [x] Send the quarterly report\n- [ ] Book the dentist\n- [ ] Call Ana about Saturday\n\n> Small steps, every day.', ['work', 'plans'], true],
];
for (const [title, body, tags, pinned] of notes) {
  const { id } = cli('create_note');
  cli('update_note', JSON.stringify({ id, title, body, pinned }));
  for (const tag of tags) cli('add_tag', JSON.stringify({ id, tag }));
}

const app = await App.start({ home });
try {
  await waitFor(
    async () => (await app.script('return document.querySelectorAll("#notes-list .note-item").length;')) === notes.length,
    15000,
    'the notes in the sidebar',
  );
  await app.click('.note-item');
  await waitFor(
    async () => app.script('return document.getElementById("body-input").value.includes("Small steps");'),
    10000,
    'the note open',
  );
  await app.click('#preview-toggle'); // the note rendered
  await waitFor(
    async () => app.script('const p = document.getElementById("preview-area"); return p.offsetHeight > 0 && !!p.querySelector("blockquote");'),
    10000,
    'the rendered note',
  );
  execFileSync('import', ['-window', await app.windowId(), out]);
} finally {
  await app.close();
}
