// The notes interface in the real program: real WebKit, the real store, native panels, real
// mouse and keys (xdotool). Two launches: the whole daily flow, then a restart that must come back
// on the note that was open. The store is checked afterwards with plim-cli.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  App,
  PLIM_CLI,
  makeHome,
  typeText,
  key,
  clickAt,
  windowGeometry,
  sleep,
  waitFor,
  findDialog,
  waitWindowGone,
  focusWindow,
  screenshot,
  startDirect,
  findWindow,
} from './lib.js';

const run = promisify(execFile);
const home = makeHome('plim-ui-');
const dbPath = join(home.dataDir, 'plim.db');
let app;

const text = (sel) => app.script('return document.querySelector(arguments[0]).textContent;', sel);
const value = (sel) => app.script('return document.querySelector(arguments[0]).value;', sel);
const waitText = (sel, expected, what = `${sel} = ${expected}`) =>
  waitFor(async () => (await text(sel)) === expected, 10000, what);
const rows = () =>
  app.script(`return [...document.querySelectorAll('#notes-list .note-item-title, #notes-list .list-section-label')]
    .map((e) => e.classList.contains('list-section-label') ? '[' + e.textContent + ']' : e.textContent);`);
const hidden = (id) => app.script('return document.getElementById(arguments[0]).classList.contains("hidden");', id);
const press = (keys) => key(keys);
// Input reaches the program asynchronously: wait until a field shows what was typed.
async function waitValue(sel, expected) {
  try {
    await waitFor(async () => (await value(sel)) === expected, 30000, `${sel} value ${expected}`);
  } catch (err) {
    const seen = await app.script(
      'return [document.activeElement.id, ...["note-title-input", "body-input"].map((i) => document.getElementById(i).value)];',
    );
    await screenshot('ui-failed');
    throw new Error(`${err.message}; focus, title, body: ${JSON.stringify(seen)}`);
  }
}
// Waits until the store (through the bridge) lists a note matching the predicate.
const waitStored = (what, predicate) =>
  waitFor(async () => (await app.invoke('list_notes')).value.some(predicate), 10000, what);
const type = (t) => typeText(t);

async function cli(...args) {
  const { stdout } = await run(PLIM_CLI, ['--db', dbPath, ...args]);
  return JSON.parse(stdout);
}

// Answers the native file panel: the full path typed into its location field, then Return.
async function answerPanel(path) {
  const dialog = await findDialog(15000);
  await focusWindow(dialog);
  await sleep(300);
  await press('ctrl+l');
  await sleep(200);
  await press('ctrl+a');
  await type(path);
  await sleep(200);
  await press('Return');
  await waitWindowGone(dialog, 10000);
}

before(async () => {
  app = await App.start({ home });
  await focusWindow(await app.windowId());
});

after(async () => {
  await app?.close();
});

test('a day with the notes: edit, search, tags, pin, history, shortcuts, dialogs, panels', async () => {
  assert.equal(await text('#note-count'), '0 notes');
  assert.notEqual(await text('#toast'), 'Running in browser mode (in-memory store)');

  // ctrl+n: a new note, the title field focused 50 ms later.
  await press('ctrl+n');
  await waitText('#note-count', '1 note');
  await waitFor(() => app.script('return document.activeElement.id === "note-title-input";'), 5000, 'title focus');
  await type('Groceries');
  await press('Return'); // to the body
  await type('milk and eggs');
  await waitValue('#body-input', 'milk and eggs');
  assert.equal(await value('#note-title-input'), 'Groceries');
  await waitText('#save-text', 'Saved');
  await waitStored('first note saved', (n) => n.title === 'Groceries' && n.body === 'milk and eggs');

  // A second note, then an edit of the first moves it back to the top.
  await app.click('#new-note-btn');
  await waitText('#note-count', '2 notes');
  await sleep(200);
  await type('Zebra facts');
  await waitValue('#note-title-input', 'Zebra facts');
  await waitText('#save-text', 'Saved');
  await waitStored('second note saved', (n) => n.title === 'Zebra facts');
  assert.deepEqual(await rows(), ['Zebra facts', 'Groceries']);
  await app.click('.note-item:nth-of-type(3)'); // no-results first, then the two entries
  await waitFor(async () => (await value('#note-title-input')) === 'Groceries', 5000, 'Groceries open');
  await app.click('#body-input');
  await press('ctrl+End');
  await type(' bread');
  await waitValue('#body-input', 'milk and eggs bread');
  await waitText('#save-text', 'Saved');
  await waitFor(async () => (await rows())[0] === 'Groceries', 5000, 'edited note on top');
  assert.deepEqual(await rows(), ['Groceries', 'Zebra facts']);

  // Search with marking, from ctrl+f.
  await press('ctrl+f');
  await type('bread');
  await waitValue('#search-input', 'bread');
  await waitFor(async () => (await rows()).length === 1, 5000, 'one search result');
  assert.deepEqual(await rows(), ['Groceries']);
  assert.equal(await text('.note-item-preview mark.search-highlight'), 'bread');
  await app.click('#search-clear');
  await waitFor(async () => (await rows()).length === 2, 5000, 'list back');

  // Tags: Enter adds the normalised tag, × removes it.
  await app.click('#tag-input');
  await type('Road Trip');
  await waitValue('#tag-input', 'Road Trip');
  await press('Return');
  await waitFor(() => app.script('return document.querySelectorAll(".tag-chip").length === 1;'), 5000, 'chip');
  assert.equal(await text('.tag-chip'), 'road-trip×');
  await type('shopping');
  await press('Return');
  await waitFor(() => app.script('return document.querySelectorAll(".tag-chip").length === 2;'), 5000, 'chips');
  await app.click('.tag-chip button[data-tag="road-trip"]');
  await waitFor(() => app.script('return document.querySelectorAll(".tag-chip").length === 1;'), 5000, 'removed');
  assert.deepEqual((await app.invoke('list_notes')).value.find((n) => n.title === 'Groceries').tags, ['shopping']);

  // Pin.
  await app.click('#pin-btn');
  await waitText('#toast', 'Note pinned');
  assert.equal(await text('#pin-btn'), 'Unpin');
  assert.deepEqual(await rows(), ['[Pinned]', 'Groceries', '[All notes]', 'Zebra facts']);

  // Undo and redo with the page's own history, which starts anew when the note is opened.
  await app.click('.note-item.active');
  await app.click('#body-input');
  await press('ctrl+End');
  await type('!');
  await waitValue('#body-input', 'milk and eggs bread!');
  await press('ctrl+z');
  await waitFor(async () => (await value('#body-input')) === 'milk and eggs bread', 5000, 'undo');
  await press('ctrl+shift+z');
  await waitFor(async () => (await value('#body-input')) === 'milk and eggs bread!', 5000, 'redo');
  await waitStored('redo saved', (n) => n.body === 'milk and eggs bread!');

  // Preview, save shortcut.
  await press('ctrl+p');
  await waitFor(() => app.script('return document.getElementById("preview-area").classList.contains("visible");'), 5000, 'preview');
  await sleep(500); // let the window repaint before the screen is captured
  await screenshot('ui-preview');
  await press('ctrl+p');
  await press('ctrl+s');
  await waitText('#toast', 'Saved');

  // Arrow keys outside the text fields move between notes.
  await app.click('#note-count');
  await press('Down');
  await waitFor(async () => (await value('#note-title-input')) === 'Zebra facts', 5000, 'arrow down');
  await press('Up');
  await waitFor(async () => (await value('#note-title-input')) === 'Groceries', 5000, 'arrow up');
  await press('Down');
  await waitFor(async () => (await value('#note-title-input')) === 'Zebra facts', 5000, 'arrow down');

  // Delete moves the open note to the Trash at once; there, Delete Forever asks through the
  // dialog: Escape closes it, Delete removes the note for good.
  await press('ctrl+Delete');
  await waitText('#note-count', '1 note');
  await waitFor(async () => (await value('#note-title-input')) === 'Groceries', 5000, 'the neighbour open');
  await app.click('#trash-btn');
  await waitFor(() => app.script('return document.querySelectorAll(".trash-item").length === 1;'), 5000, 'the Trash');
  await app.click('.trash-item');
  await waitFor(async () => (await value('#note-title-input')) === 'Zebra facts', 5000, 'the trashed note');
  await press('ctrl+Delete');
  await waitFor(async () => !(await hidden('delete-modal')), 5000, 'delete dialog');
  await screenshot('ui-delete-dialog');
  await press('Escape');
  await waitFor(() => hidden('delete-modal'), 5000, 'dialog closed');
  await app.click('#trash-delete');
  await waitFor(async () => !(await hidden('delete-modal')), 5000, 'delete dialog');
  await app.click('#delete-confirm');
  await waitText('#toast', 'Note deleted');
  await app.click('#trash-back');
  await waitFor(async () => (await value('#note-title-input')) === 'Groceries', 5000, 'back to the notes');
  await waitText('#note-count', '1 note');
  assert.equal(await value('#note-title-input'), 'Groceries');

  // Export through the native save panel.
  const exported = join(home.home, 'mine.json');
  await app.click('#export-btn');
  await waitFor(async () => !(await hidden('export-modal')), 5000, 'export dialog');
  await app.click('#export-choose-json');
  await answerPanel(exported);
  await waitText('#toast', 'Notes exported');
  const doc = JSON.parse(readFileSync(exported, 'utf8'));
  assert.deepEqual(doc.notes.map((n) => n.title), ['Groceries']);

  // Import through the native open panel: one new note, one already there, which the summary
  // names.
  const incoming = join(home.home, 'incoming.json');
  writeFileSync(incoming, JSON.stringify({ version: 1, notes: [...doc.notes, { ...doc.notes[0], id: 'imported-1', title: 'From a file', pinned: false }] }));
  await focusWindow(await app.windowId());
  await app.click('#import-btn');
  await waitFor(async () => !(await hidden('import-modal')), 5000, 'import dialog');
  await app.click('#import-choose-file');
  await answerPanel(incoming);
  await waitFor(async () => !(await hidden('import-summary-modal')), 10000, 'import summary');
  assert.equal(await text('#import-summary-title'), 'Imported 1 note');
  assert.equal(await text('#import-summary-skipped li'), 'incoming.json — 1 note already in the store or repeated');
  await app.click('#import-summary-close');
  await waitFor(() => hidden('import-summary-modal'), 5000, 'summary closed');
  await waitText('#note-count', '2 notes');
  assert.equal(await value('#note-title-input'), 'Groceries');
});

test('the update item of the menu opens the update dialog, which closes like the others', async () => {
  const win = await app.windowId();
  await focusWindow(win);
  const g = await windowGeometry(win);
  // The application menu sits at the top left of the window; its first item checks for updates.
  await clickAt(g.x + 40, g.y + 11);
  await sleep(800);
  await clickAt(g.x + 60, g.y + 44);
  await waitFor(async () => !(await hidden('update-modal')), 10000, 'update dialog');
  await waitFor(
    async () => ['Up to date', 'Update available', 'Check failed'].includes(await text('#update-title')),
    30000,
    'check answered',
  );
  await screenshot('ui-update-dialog');
  await app.click('#update-dismiss');
  await waitFor(() => hidden('update-modal'), 5000, 'update dialog closed');
});

test('the store holds the edits once the program has quit', async () => {
  await focusWindow(await app.windowId());
  await app.script(`for (const e of document.querySelectorAll('.note-item')) if (e.textContent.includes('From a file')) e.click();`);
  await waitFor(async () => (await value('#note-title-input')) === 'From a file', 5000, 'imported note open');
  await app.close();
  app = null;

  const notes = await cli('list_notes');
  const groceries = notes.find((n) => n.title === 'Groceries');
  assert.equal(groceries.body, 'milk and eggs bread!');
  assert.deepEqual(groceries.tags, ['shopping']);
  assert.equal(groceries.pinned, true);
  assert.ok(notes.some((n) => n.id === 'imported-1'));
  assert.ok(!notes.some((n) => n.title === 'Zebra facts'));
});

// WebDriver sessions get a private, throw-away web storage, so this case drives two ordinary
// launches with real keys only and reads the outcome from the store. Without a remembered note the
// page would open the pinned one; text typed right after the restart lands in "Remembered" only if
// the page reopened it.
test('a restart comes back on the note that was open', async () => {
  const fresh = makeHome('plim-restart-');
  const freshDb = join(fresh.dataDir, 'plim.db');
  const store = async (...args) => {
    const { stdout } = await run(PLIM_CLI, ['--db', freshDb, ...args]);
    return JSON.parse(stdout);
  };
  const body = async (title) => (await store('list_notes')).find((n) => n.title === title).body;
  for (const [title, pinned] of [['Other', true], ['Remembered', false]]) {
    const { id } = await store('create_note');
    await store('update_note', JSON.stringify({ id, title, body: '', pinned }));
  }
  // The last test's window may still be closing: a window found by its title must be this
  // launch's.
  await waitFor(
    async () => (await findWindow('^GRIVO Plim$', 0).catch(() => [])).length === 0,
    10000,
    'the earlier window closed',
  );
  const launched = [];
  const launch = async () => {
    const direct = startDirect(fresh);
    launched.push(direct);
    const [win] = await findWindow('^GRIVO Plim$', 20000);
    await focusWindow(win);
    return { direct, win, g: await windowGeometry(win) };
  };
  // Clicks into the body field and types until the store shows the text in some note.
  const typeIntoBody = async ({ g }, ch, what) =>
    waitFor(async () => {
      await clickAt(g.x + 700, g.y + 300);
      await typeText(ch);
      await sleep(1000);
      return (await store('list_notes')).some((n) => n.body.includes(ch));
    }, 30000, what);
  // Through the focused window, as a user would: a key sent to the window itself fails once the
  // program closes that window between the key's press and its release.
  const quit = async ({ direct, win }) => {
    await focusWindow(win);
    await key('ctrl+q');
    const exited = await Promise.race([direct.exited, sleep(10000).then(() => null)]);
    assert.deepEqual(exited, { code: 0, signal: null }, 'Ctrl+Q quits');
  };

  try {
    const first = await launch();
    await typeIntoBody(first, 'y', 'the page is ready');
    assert.match(await body('Other'), /^y+$/, 'the pinned note opens first');
    await key('ctrl+f', first.win);
    await key('Down', first.win);
    await sleep(500);
    await typeIntoBody(first, 'z', 'typed into the second note');
    assert.match(await body('Remembered'), /^z+$/);
    await quit(first);

    const second = await launch();
    await typeIntoBody(second, 'x', 'text typed after the restart stored');
    await screenshot('ui-restart');
    await quit(second);
    assert.match(await body('Remembered'), /^z+x+$/);
    assert.match(await body('Other'), /^y+$/);
  } finally {
    // A program left running by a failed step would keep the test from ever ending.
    await Promise.all(launched.map((d) => d.stop()));
  }
});
