// A Markdown folder in and out through the real window: the Import and Export dialogs, the native
// folder panel answered with real keys, the import's summary, the store and the files written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, readdirSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, findDialog, chooseFolderInPanel, key, sleep, screenshot, waitFor } from './lib.js';

let app;
let home;
let work;

before(async () => {
  home = makeHome('plim-exchange-');
  work = join(home.home, 'files');
  mkdirSync(work);
  app = await App.start({ home });
});

after(async () => {
  await app?.close();
});

const shown = (id) => app.script('return !document.getElementById(arguments[0]).classList.contains("hidden");', id);
const text = (sel) => app.script('return document.querySelector(arguments[0]).textContent;', sel);
const toastIs = (t) => async () => (await text('#toast')) === t;

// Opens a footer button's dialog and picks choice, then answers the folder panel with folder.
async function throughFolderPanel(button, modal, choice, folder, shot = null) {
  await app.click(button);
  await waitFor(() => shown(modal), 5000, `the ${modal}`);
  if (shot) {
    await sleep(300); // the dialog's slide-in
    await screenshot(shot);
  }
  await app.click(choice);
  await chooseFolderInPanel(await findDialog(), folder);
}

test('a Markdown folder imported through the window: notes, folder tags, and a summary naming what was skipped', async () => {
  const source = join(work, 'from-elsewhere');
  mkdirSync(join(source, 'work', 'clients'), { recursive: true });
  writeFileSync(join(source, 'work', 'clients', 'Acme.md'), '---\ntags: [billing]\npinned: true\n---\nInvoice <b>due</b>.\n');
  writeFileSync(join(source, 'Shopping.md'), '# Shopping\n\n- milk\n');
  writeFileSync(join(source, 'work', '<img src=x onerror=alert(1)>.png'), 'not a note');

  await throughFolderPanel('#import-btn', 'import-modal', '#import-choose-folder', source, 'exchange-import-dialog');
  await waitFor(() => shown('import-summary-modal'), 15000, 'the import summary');
  await sleep(300); // the dialog's slide-in
  await screenshot('exchange-import-summary');

  const notes = (await app.invoke('list_notes')).value;
  const byTitle = Object.fromEntries(notes.map((n) => [n.title, n]));
  assert.deepEqual(Object.keys(byTitle).sort(), ['Acme', 'Shopping']);
  assert.deepEqual(byTitle.Acme.tags, ['billing', 'clients', 'work']);
  assert.equal(byTitle.Acme.pinned, true);
  assert.equal(byTitle.Acme.body, 'Invoice <b>due</b>.\n');
  assert.deepEqual(byTitle.Shopping.tags, []);

  assert.equal(await text('#import-summary-title'), 'Imported 2 notes');
  const summary = await app.script(`return {
    lines: [...document.querySelectorAll('#import-summary-text p')].map((p) => p.textContent),
    skipped: [...document.querySelectorAll('#import-summary-skipped li')].map((li) => li.textContent),
    images: document.querySelectorAll('#import-summary-modal img').length,
    focused: document.activeElement.id,
  };`);
  assert.deepEqual(summary, {
    lines: ['2 notes imported from a Markdown folder, with 3 tags.', '1 item was skipped:'],
    skipped: ['work/<img src=x onerror=alert(1)>.png — not a Markdown or text file'],
    images: 0,
    focused: 'import-summary-close',
  });
  assert.equal(await text('#note-count'), '2 notes');
  await key('Escape');
  await waitFor(async () => !(await shown('import-summary-modal')), 5000, 'the summary closed');
});

test('export as a Markdown folder through the window writes one file a note; a foreign folder is refused in words', async () => {
  const target = join(work, 'exported');
  mkdirSync(target);
  await throughFolderPanel('#export-btn', 'export-modal', '#export-choose-markdown', target, 'exchange-export-dialog');
  await waitFor(toastIs('Exported 2 notes as Markdown files'), 15000, 'the export toast');
  assert.deepEqual(readdirSync(target).sort(), ['.plim-export.json', 'Acme.md', 'Shopping.md']);
  const acme = (await app.invoke('list_notes')).value.find((n) => n.title === 'Acme');
  const iso = (ms) => new Date(ms).toISOString();
  assert.equal(
    readFileSync(join(target, 'Acme.md'), 'utf8'),
    `---\nid: "${acme.id}"\ntitle: "Acme"\ntags: ["billing", "clients", "work"]\npinned: true\n` +
      `created: ${iso(acme.created_at)}\nupdated: ${iso(acme.updated_at)}\n---\nInvoice <b>due</b>.\n`,
  );

  const foreign = join(work, 'from-elsewhere');
  const before = readdirSync(foreign, { recursive: true }).sort();
  await throughFolderPanel('#export-btn', 'export-modal', '#export-choose-markdown', foreign);
  const refusal = `Export failed: ${foreign} is not empty and holds no Markdown export: choose an empty folder or one exported to before`;
  await waitFor(toastIs(refusal), 15000, 'the refusal');
  assert.deepEqual(readdirSync(foreign, { recursive: true }).sort(), before);
});
