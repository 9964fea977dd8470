// Export and import through the native panels, answered with real keys; the written file and the
// store are checked afterwards. One launch serves every check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync, readdirSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, findDialog, waitWindowGone, typeText, key, sleep, screenshot, waitFor } from './lib.js';

let app;
let home;
let work; // folder the panels are pointed at

before(async () => {
  home = makeHome('plim-files-');
  work = join(home.home, 'files');
  mkdirSync(work);
  app = await App.start({ home });
});

after(async () => {
  await app?.close();
});

// Starts a file command, answers its panel with `answer` (a function of the dialog window), and
// returns the command's result.
async function throughPanel(cmd, answer) {
  await app.invokeLater(cmd, cmd, {});
  const dialog = await findDialog();
  await sleep(300); // the panel takes the keyboard once it is mapped
  await answer(dialog);
  await waitWindowGone(dialog);
  return app.result(cmd);
}

// Keys go to the focused window: the panel takes the focus when it opens.
const choosePath = (path, locationKey) => async () => {
  await key(locationKey);
  await sleep(200);
  await typeText(path);
  await sleep(200);
  await key('Return');
};
const cancel = async () => key('Escape');

test('export writes exactly the export document to the chosen file; cancel writes nothing', async () => {
  for (const title of ['First', 'Zweite ✓']) {
    const { value: note } = await app.invoke('create_note', {});
    await app.invoke('update_note', { id: note.id, title, body: `${title} body`, pinned: false });
  }
  const cancelled = await throughPanel('export_notes_to_file', cancel);
  assert.deepEqual(cancelled, { ok: true, value: null });
  assert.deepEqual(readdirSync(work), []);

  const target = join(work, 'out.json');
  const saved = await throughPanel('export_notes_to_file', async (dialog) => {
    await screenshot('files-save-panel');
    await choosePath(target, 'ctrl+a')(dialog);
  });
  assert.deepEqual(saved, { ok: true, value: target });

  const written = readFileSync(target, 'utf8');
  const document = JSON.parse(written);
  const { value: fresh } = await app.invoke('export_notes_json', {});
  // Same document but for the moment it was made.
  const expected = fresh.replace(/("exportedAt"\s*:\s*)\d+/, `$1${document.exportedAt}`);
  assert.equal(written, expected);
  assert.equal(document.notes.length, 2);
});

test('import reads the chosen file into the store; again adds nothing; cancel adds nothing', async () => {
  const source = join(work, 'in.json');
  const notes = [1, 2, 3].map((n) => ({
    id: `imported-${n}`, title: `Imported ${n}`, body: `body ${n}`, tags: ['x'], pinned: n === 1,
    created_at: 1700000000000 + n, updated_at: 1700000000000 + n,
  }));
  writeFileSync(source, JSON.stringify({ exportedAt: 1, notes, version: 1 }));
  const before = (await app.invoke('list_notes')).value.length;

  const first = await throughPanel('import_notes_from_file', choosePath(source, 'ctrl+l'));
  assert.deepEqual(first, { ok: true, value: { format: 'Plim JSON', added: 3, updated: 0, tags: 1, attachments: 0, skipped: [] } });
  const ids = (await app.invoke('list_notes')).value.map((n) => n.id);
  assert.equal(ids.length, before + 3);
  for (const n of notes) assert.ok(ids.includes(n.id), n.id);

  const again = await throughPanel('import_notes_from_file', choosePath(source, 'ctrl+l'));
  assert.deepEqual(again, {
    ok: true,
    value: {
      format: 'Plim JSON', added: 0, updated: 0, tags: 1, attachments: 0,
      skipped: [{ path: 'in.json', reason: '3 notes already in the store or repeated' }],
    },
  });

  const cancelled = await throughPanel('import_notes_from_file', cancel);
  assert.deepEqual(cancelled, { ok: true, value: null });
  assert.equal((await app.invoke('list_notes')).value.length, before + 3);
});

test('an import from the page lists every note in the store order and keeps the open note open', async () => {
  // More notes than the host hands over in one part of its list. The list holds the start of
  // each body only; the first bodies try how it is cut.
  const source = join(work, 'many.json');
  const tricky = [
    '## Steps *one* `two` [link] ~x~ > q_',
    'é'.repeat(90),
    '😀'.repeat(50),
    '#'.repeat(80) + 'after the marks',
    '**' + 'w'.repeat(69) + '** and more',
  ];
  const notes = Array.from({ length: 2100 }, (_, n) => ({
    id: `many-${n}`, title: `Many ${n}`, body: tricky[n] ?? `body ${n}`, tags: [], pinned: n === 7,
    created_at: 1600000000000 - n, updated_at: 1600000000000 - n,
  }));
  writeFileSync(source, JSON.stringify({ exportedAt: 1, notes, version: 1 }));
  await app.click('#new-note-btn');
  await sleep(300);
  await app.click('#body-input');
  await typeText('kept open');
  await waitFor(async () => (await app.script('return document.getElementById("save-text").textContent;')) === 'Saved');

  await app.click('#import-btn');
  await waitFor(() => app.script("return !document.getElementById('import-modal').classList.contains('hidden');"));
  await app.click('#import-choose-file');
  const dialog = await findDialog();
  await sleep(300);
  await choosePath(source, 'ctrl+l')(dialog);
  await waitWindowGone(dialog);
  await waitFor(async () => (await app.script('return document.getElementById("toast").textContent;')) === 'Imported 2,100 notes', 30000);

  const stored = (await app.invoke('list_notes')).value;
  const shown = await app.script(`
    const list = document.getElementById('notes-list');
    return {
      count: document.getElementById('note-count').textContent,
      first: [...list.querySelectorAll('.note-item')].slice(0, 30).map((e) => e.dataset.id),
      active: [...list.querySelectorAll('.note-item.active')].map((e) => e.dataset.id),
      body: document.getElementById('body-input').value,
      snippets: Object.fromEntries([...list.querySelectorAll('.note-item')].slice(0, 30).map((e) =>
        [e.dataset.id, e.querySelector('.note-item-preview')?.textContent ?? ''])),
    };`);
  // The snippet is the body without Markdown marks, cut to 70 UTF-16 code units.
  for (let n = 0; n < tricky.length; n++) {
    assert.equal(shown.snippets[`many-${n}`], tricky[n].replace(/[#*`_>~[\]]/g, '').slice(0, 70), tricky[n]);
  }
  assert.equal(shown.count, `${stored.length} notes`);
  assert.ok(shown.first.length >= 20); // the entries shown first, less the section labels
  assert.deepEqual(shown.first, stored.slice(0, shown.first.length).map((n) => n.id));
  const open = stored.find((n) => n.body === 'kept open');
  assert.ok(open, 'the typed note is stored');
  assert.deepEqual(shown.active, [open.id]);
  assert.equal(shown.body, 'kept open');
});

test('import of a file that is not UTF-8 is rejected with a plain string', async () => {
  const source = join(work, 'latin1.json');
  writeFileSync(source, Buffer.from([0x5b, 0x22, 0xe9, 0x22, 0x5d])); // ["é"] in Latin-1
  const before = (await app.invoke('list_notes')).value.length;
  const answer = await throughPanel('import_notes_from_file', choosePath(source, 'ctrl+l'));
  assert.deepEqual(answer, { ok: false, error: `${source}: stream did not contain valid UTF-8`, type: 'string' });
  assert.equal((await app.invoke('list_notes')).value.length, before);
  assert.ok(existsSync(source));
});
