// Browser mode: export as a page download and import through the page's file picker; inside a
// (stand-in) host: the panels' answers, cancel, and the fallbacks.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, seed, note, withHost, hostNote, hostCalls, sidebarRows, text, waitText } from './app-helpers.js';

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
