// Browser mode: export as a page download and import through the page's file picker; inside a
// (stand-in) host: the export's and import's dialogs, the panels' answers, cancel, the fallbacks
// and the import's summary.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, seed, note, withHost, hostNote, hostCalls, sidebarRows, text, value, waitText, waitToast } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

// Inside the host the export and import buttons open a dialog of their kinds.
const exportJson = async (page) => {
  await page.click('#export-btn');
  await page.click('#export-choose-json');
};
const importFile = async (page) => {
  await page.click('#import-btn');
  await page.click('#import-choose-file');
};

const pick = (page, name, content) =>
  page.setInputFiles('#import-file', { name, mimeType: 'application/json', buffer: Buffer.from(content) });

test('export downloads the document; import reads it back through the file picker', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'Kept', 'body', { tags: ['x'] }), note('b', 'Other', '', { pinned: true })]);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-btn')]);
  assert.equal(download.suggestedFilename(), `notes-export-${new Date().toISOString().slice(0, 10)}.json`);
  const doc = JSON.parse(await (await download.createReadStream()).toArray().then((c) => Buffer.concat(c).toString()));
  assert.equal(doc.version, 1);
  assert.deepEqual(doc.notes.map((n) => n.title), ['Other', 'Kept']);
  await waitText(page, '#toast', 'Notes exported');

  // The import button opens the picker; the same file twice imports twice (adding nothing).
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#import-btn')]);
  const extra = JSON.stringify([note('c', 'New one', '')]);
  await chooser.setFiles({ name: 'n.json', mimeType: 'application/json', buffer: Buffer.from(extra) });
  await waitText(page, '#toast', 'Imported 1 note');
  assert.equal(await text(page, '#note-count'), '3 notes');
  assert.equal(await page.$eval('#import-file', (e) => e.value), '');
  await page.evaluate(() => (document.getElementById('toast').textContent = ''));
  await pick(page, 'n.json', extra);
  await waitText(page, '#toast', 'Imported 0 notes');

  await pick(page, 'bad.json', '[');
  await waitText(page, '#toast', 'Import failed: invalid JSON file');
  assert.equal(await text(page, '#note-count'), '3 notes');
  await page.close();
});

test('inside the host: native panels, cancel, a host error, and a host without the commands', async () => {
  const page = await env.open({ init: withHost([hostNote('a', 'One', '')]), ready: null });
  const answer = (cmd, fn) => page.evaluate(([c, f]) => (window.__host.commands[c] = new Function(f)), [cmd, fn]);
  const downloads = [];
  page.on('download', (d) => downloads.push(d));

  await answer('export_notes_to_file', "return '/root/notes.json'");
  await exportJson(page);
  await waitText(page, '#toast', 'Notes exported');

  await page.evaluate(() => (document.getElementById('toast').textContent = ''));
  await answer('export_notes_to_file', 'return null'); // cancelled
  await exportJson(page);
  await page.waitForTimeout(200);
  assert.equal(await text(page, '#toast'), '');
  assert.equal(downloads.length, 0);

  await answer('export_notes_to_file', "throw 'Permission denied'");
  await Promise.all([page.waitForEvent('download'), exportJson(page)]);
  await waitText(page, '#toast', 'Notes exported');

  await answer('import_notes_from_file', "window.__host.notes.set('z', {id:'z',title:'Zed',body:'',tags:[],pinned:false,created_at:Date.now(),updated_at:Date.now()}); return 1");
  await importFile(page);
  await waitText(page, '#toast', 'Imported 1 note');
  assert.deepEqual(await sidebarRows(page), ['Zed', 'One']);

  await answer('import_notes_from_file', "throw 'expected value at line 1 column 1'");
  await importFile(page);
  await waitText(page, '#toast', 'Import failed: expected value at line 1 column 1');

  await page.evaluate(() => {
    delete window.__host.commands.import_notes_from_file;
    delete window.__host.commands.export_notes_to_file;
  });
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), importFile(page)]);
  assert.ok(chooser);
  await Promise.all([page.waitForEvent('download'), exportJson(page)]);
  assert.equal((await hostCalls(page, 'export_notes_json')).length, 2);
  await page.close();
});

test('inside the host: the list read again after an import keeps the open note and what was done meanwhile', async () => {
  const page = await env.open({
    init: withHost([hostNote('a', 'Open one', 'first', { ago: 1 }), hostNote('b', 'Doomed', '', { ago: 2 })]),
    ready: null,
  });
  assert.equal(await value(page, '#note-title-input'), 'Open one');
  await page.evaluate(() => {
    window.__host.commands.import_notes_from_file = () => {
      for (let i = 1; i <= 5; i++) {
        const t = Date.now() - (10 + i) * 60000;
        window.__host.notes.set(`z${i}`, { id: `z${i}`, title: `Imported ${i}`, body: '', tags: [], pinned: i === 3, created_at: t, updated_at: t });
      }
      return 5;
    };
    window.__host.hold.note_list_part = true;
  });
  const partsBefore = (await hostCalls(page, 'note_list_part')).length;
  await importFile(page);
  await page.waitForFunction(() => window.__host.parked.length === 1);

  // While the parts are on their way (read before these changes): delete one note, edit the
  // open one.
  await page.click('#notes-list .note-item[data-id="b"]');
  await page.click('#delete-btn');
  await waitToast(page, 'Note moved to Trash');
  await page.click('#notes-list .note-item[data-id="a"]');
  await page.fill('#body-input', 'typed while the list came in');
  await page.waitForFunction(() => window.__host.notes.get('a').body === 'typed while the list came in');
  await page.waitForTimeout(100);

  while (!(await text(page, '#toast')).startsWith('Imported')) {
    await page.evaluate(() => window.__host.parked.splice(0).forEach((p) => p.release()));
    await page.waitForTimeout(20);
  }
  assert.equal(await text(page, '#toast'), 'Imported 5 notes');
  assert.equal((await hostCalls(page, 'note_list_part')).length - partsBefore, 4); // 7 notes in parts of 2
  assert.deepEqual(await sidebarRows(page), [
    '[Pinned]', 'Imported 3', '[All notes]', 'Open one', 'Imported 1', 'Imported 2', 'Imported 4', 'Imported 5',
  ]);
  assert.equal(await text(page, '#note-count'), '6 notes');
  assert.match(await text(page, '#notes-list .note-item.active .note-item-preview'), /typed while the list came in/);
  assert.equal(await value(page, '#note-title-input'), 'Open one');
  assert.equal(await value(page, '#body-input'), 'typed while the list came in');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'body-input');
  await page.close();
});

test('a long import or export shows the host-reported count in a progress bar until it ends', async () => {
  const page = await env.open({ init: withHost([hostNote('a', 'One', '')]), ready: null });
  const emit = (payload) => page.evaluate((p) => window.__host.emit('plim://transfer-progress', p), payload);
  const bar = () =>
    page.evaluate(() => {
      const el = document.getElementById('transfer-progress');
      return {
        shown: el.classList.contains('show'),
        visible: getComputedStyle(el).opacity !== '0',
        text: document.getElementById('transfer-text').textContent,
        fill: document.getElementById('transfer-fill').style.width,
        now: el.getAttribute('aria-valuenow'),
      };
    });
  await page.evaluate(() => {
    window.__host.commands.import_notes_from_file = () => 2;
    window.__host.commands.export_notes_to_file = () => '/root/notes.json';
    window.__host.hold.import_notes_from_file = true;
    window.__host.hold.export_notes_to_file = true;
  });

  await importFile(page);
  await page.waitForFunction(() => window.__host.parked.length === 1);
  await emit({ kind: 'import', done: 0, total: 0 });
  assert.equal((await bar()).shown, false, 'not before the transfer has lasted a moment');
  await page.waitForFunction(() => document.getElementById('transfer-progress').classList.contains('show'));
  assert.equal((await bar()).text, 'Importing notes…');
  await emit({ kind: 'import', done: 12000, total: 100000 });
  await emit({ kind: 'export', done: 5, total: 10 }); // another transfer's report changes nothing
  await page.waitForTimeout(300); // the bar's own transitions
  assert.deepEqual(await bar(), {
    shown: true,
    visible: true,
    text: 'Importing 12,000 of 100,000 notes',
    fill: '12%',
    now: '12000',
  });
  if (process.env.PLIM_SHOT) await page.screenshot({ path: process.env.PLIM_SHOT });
  // Typing meanwhile: the save waits for the import's end, and the footer says so.
  await page.evaluate(() => (window.__host.hold.update_note = true));
  await page.fill('#body-input', 'typed during the import');
  assert.equal(await text(page, '#save-text'), 'Saving after the import…');
  await page.waitForFunction(() => window.__host.parked.length === 2); // the save, sent
  await page.evaluate(() => window.__host.parked.splice(0).forEach((p) => p.release()));
  await waitText(page, '#toast', 'Imported 2 notes');
  await waitText(page, '#save-text', 'Saved');
  assert.equal((await bar()).shown, false);
  await page.evaluate(() => (window.__host.hold.update_note = false));
  // Reports after the end find no listener.
  await emit({ kind: 'import', done: 99, total: 100 });
  assert.equal((await bar()).shown, false);

  // An export that ends within the moment never shows the bar.
  await exportJson(page);
  await page.waitForFunction(() => window.__host.parked.length === 1);
  await emit({ kind: 'export', done: 0, total: 0 });
  await page.evaluate(() => window.__host.parked.shift().release());
  await waitText(page, '#toast', 'Notes exported');
  await page.waitForTimeout(400);
  assert.equal((await bar()).shown, false);

  // A failing export still takes the bar away; the page download follows.
  await page.evaluate(() => (window.__host.commands.export_notes_to_file = () => {
    throw 'disk full';
  }));
  await exportJson(page);
  await page.waitForFunction(() => window.__host.parked.length === 1);
  await emit({ kind: 'export', done: 3, total: 4 });
  await page.waitForFunction(() => document.getElementById('transfer-progress').classList.contains('show'));
  assert.equal((await bar()).text, 'Exporting 3 of 4 notes');
  await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.__host.parked.shift().release())]);
  await waitText(page, '#toast', 'Notes exported');
  assert.equal((await bar()).shown, false);
  await page.close();
});

test('inside the host: a folder import that skipped files shows its summary as text; the Markdown export says what it did', async () => {
  const page = await env.open({ init: withHost([hostNote('a', 'One', '')]), ready: null });
  const hostile = '<img src=x onerror="window.__owned=1">.png';
  await page.evaluate((name) => {
    window.__host.commands.import_notes_from_folder = () => {
      const t = Date.now();
      window.__host.notes.set('m', { id: 'm', title: 'From folder', body: '', tags: ['work'], pinned: false, created_at: t, updated_at: t });
      return {
        format: 'Markdown folder', added: 1, tags: 2, attachments: 0,
        skipped: [{ path: `work/${name}`, reason: 'not a Markdown or text file' }, { path: 'b.md', reason: 'stream did not contain valid UTF-8' }],
      };
    };
  }, hostile);
  await page.click('#import-btn');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'import-choose-file');
  await page.keyboard.press('Shift+Tab'); // to "Import Folder…"
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('import-summary-modal').classList.contains('hidden'));
  assert.equal(await text(page, '#import-summary-title'), 'Imported 1 note');
  assert.deepEqual(await page.$$eval('#import-summary-text p', (ps) => ps.map((p) => p.textContent)), [
    '1 note imported from a Markdown folder, with 2 tags.',
    '2 items were skipped:',
  ]);
  assert.deepEqual(await page.$$eval('#import-summary-skipped li', (li) => li.map((e) => e.textContent)), [
    `work/${hostile} — not a Markdown or text file`,
    'b.md — stream did not contain valid UTF-8',
  ]);
  assert.equal(await page.$$eval('#import-summary-skipped img', (imgs) => imgs.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.deepEqual(await sidebarRows(page), ['From folder', 'One']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'import-summary-close');
  if (process.env.PLIM_SHOT) await page.screenshot({ path: process.env.PLIM_SHOT });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('import-summary-modal').classList.contains('hidden'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'import-btn');

  // A summary with nothing left out is a toast.
  await page.evaluate(() => (window.__host.commands.import_notes_from_folder = () => ({ format: 'Evernote', added: 3, tags: 1, attachments: 0, skipped: [] })));
  await page.click('#import-btn');
  await page.click('#import-choose-folder');
  await waitText(page, '#toast', 'Imported 3 notes');
  assert.equal(await page.evaluate(() => document.getElementById('import-summary-modal').classList.contains('hidden')), true);

  // The export's counts, its refusal, and cancel.
  const answer = (fn) => page.evaluate((f) => (window.__host.commands.export_notes_to_markdown_folder = new Function(f)), fn);
  await answer("return { folder: '/root/notes', written: 2, renamed: 0, unchanged: 5, removed: 1 }");
  await page.click('#export-btn');
  await page.click('#export-choose-markdown');
  await waitText(page, '#toast', 'Exported 7 notes as Markdown files; 1 file of notes no longer here removed');
  await answer("return { folder: '/root/notes', written: 1, renamed: 0, unchanged: 1, removed: 0, kept: ['a.md', 'b.md', 'c.md', 'd.md'] }");
  await page.click('#export-btn');
  await page.click('#export-choose-markdown');
  await waitText(page, '#toast', 'Exported 2 notes as Markdown files; changed since the last export, left as they were: a.md, b.md, c.md and 1 more');
  const refusal = '/root/mine is not empty and holds no Markdown export: choose an empty folder or one exported to before';
  await answer(`throw ${JSON.stringify(refusal)}`);
  await page.click('#export-btn');
  await page.click('#export-choose-markdown');
  await waitText(page, '#toast', `Export failed: ${refusal}`);
  await page.evaluate(() => (document.getElementById('toast').textContent = ''));
  await answer('return null');
  await page.click('#export-btn');
  await page.click('#export-choose-markdown');
  await page.waitForTimeout(200);
  assert.equal(await text(page, '#toast'), '');
  assert.equal((await hostCalls(page, 'export_notes_to_markdown_folder')).length, 4);
  await page.close();
});
