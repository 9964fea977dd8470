// Browser mode: export as a page download and import through the page's file picker; inside a
// (stand-in) host: the panels' answers, cancel, and the fallbacks.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, seed, note, withHost, hostNote, hostCalls, sidebarRows, text, value, waitText, waitToast } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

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
  await page.click('#export-btn');
  await waitText(page, '#toast', 'Notes exported');

  await page.evaluate(() => (document.getElementById('toast').textContent = ''));
  await answer('export_notes_to_file', 'return null'); // cancelled
  await page.click('#export-btn');
  await page.waitForTimeout(200);
  assert.equal(await text(page, '#toast'), '');
  assert.equal(downloads.length, 0);

  await answer('export_notes_to_file', "throw 'Permission denied'");
  await Promise.all([page.waitForEvent('download'), page.click('#export-btn')]);
  await waitText(page, '#toast', 'Notes exported');

  await answer('import_notes_from_file', "window.__host.notes.set('z', {id:'z',title:'Zed',body:'',tags:[],pinned:false,created_at:Date.now(),updated_at:Date.now()}); return 1");
  await page.click('#import-btn');
  await waitText(page, '#toast', 'Imported 1 note');
  assert.deepEqual(await sidebarRows(page), ['Zed', 'One']);

  await answer('import_notes_from_file', "throw 'expected value at line 1 column 1'");
  await page.click('#import-btn');
  await waitText(page, '#toast', 'Import failed: expected value at line 1 column 1');

  await page.evaluate(() => {
    delete window.__host.commands.import_notes_from_file;
    delete window.__host.commands.export_notes_to_file;
  });
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#import-btn')]);
  assert.ok(chooser);
  await Promise.all([page.waitForEvent('download'), page.click('#export-btn')]);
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
  await page.click('#import-btn');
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

  await page.click('#import-btn');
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
  await page.click('#export-btn');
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
  await page.click('#export-btn');
  await page.waitForFunction(() => window.__host.parked.length === 1);
  await emit({ kind: 'export', done: 3, total: 4 });
  await page.waitForFunction(() => document.getElementById('transfer-progress').classList.contains('show'));
  assert.equal((await bar()).text, 'Exporting 3 of 4 notes');
  await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.__host.parked.shift().release())]);
  await waitText(page, '#toast', 'Notes exported');
  assert.equal((await bar()).shown, false);
  await page.close();
});
