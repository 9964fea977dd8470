// The Trash in the real program, with real keys and mouse: delete moves a note to the Trash with
// Undo in the toast; the Trash view with its count, order and search; a trashed note read-only
// with Restore and Delete Forever; Empty Trash. Most of it by keyboard alone. The store is read
// through the page's bridge and plim-cli.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { App, PLIM_CLI, makeHome, typeText, key, waitFor, focusWindow, screenshot, sleep } from './lib.js';

const run = promisify(execFile);
const home = makeHome('plim-trash-');
const dbPath = join(home.dataDir, 'plim.db');
let app;

const seedNotes = [
  { id: 'alpha', title: 'Alpha', body: 'first line\nsecond line', tags: ['work'], pinned: true, created_at: 1000, updated_at: 5000 },
  { id: 'beta', title: 'Beta', body: 'beta body', created_at: 1000, updated_at: 4000 },
  { id: 'gamma', title: 'Gamma', body: 'a garden gamma ray', created_at: 1000, updated_at: 3000 },
  { id: 'delta', title: 'Delta', body: 'delta body', created_at: 1000, updated_at: 2000 },
  { id: 'eps', title: 'Epsilon', body: 'epsilon body', created_at: 1000, updated_at: 1500 },
];

async function cli(...args) {
  const { stdout } = await run(PLIM_CLI, ['--db', dbPath, ...args], { env: home.env });
  return JSON.parse(stdout);
}

const js = (body, ...args) => app.script(body, ...args);
const text = (sel) => js('return document.querySelector(arguments[0])?.textContent ?? null;', sel);
const value = (sel) => js('return document.querySelector(arguments[0]).value;', sel);
const active = () => js('return document.activeElement?.id || document.activeElement?.className || "";');
const toastText = () => js('const t = document.getElementById("toast"); return t.classList.contains("show") ? t.firstChild?.textContent ?? "" : "";');
const trashTitles = () => js('return [...document.querySelectorAll("#trash-list .note-item-title")].map((e) => e.textContent);');
const visible = (sel) => js('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', sel);
const waitTrue = (fn, what, ms = 15000) => waitFor(fn, ms, what);
const waitText = (sel, expected) => waitTrue(async () => (await text(sel)) === expected, `${sel} = ${expected}`);
const waitTitle = (title) => waitTrue(async () => (await value('#note-title-input')) === title, `${title} open`);
const note = async (id) => (await app.invoke('get_note', { id })).value;

// Presses Tab until the element has the focus: the keyboard reaches it. One press at a time, each
// waited for, since key presses reach the page asynchronously.
async function tabTo(id, { back = false, most = 60 } = {}) {
  for (let i = 0; i < most; i++) {
    if ((await active()) === id) return;
    await js('window.__tabFrom = document.activeElement;');
    await key(back ? 'shift+Tab' : 'Tab');
    await waitTrue(() => js('return document.activeElement !== window.__tabFrom;'), 'Tab moved the focus', 2000).catch(() => {});
  }
  throw new Error(`Tab never reached #${id} (focus on ${await active()})`);
}

// Clicks with the real mouse and waits for what the click does.
async function clickThen(selector, done, what) {
  await app.click(selector);
  await waitTrue(done, what);
}

before(async () => {
  await cli('import_notes_json', JSON.stringify({ payload: JSON.stringify({ version: 1, notes: seedNotes }) }));
  app = await App.start({ home });
  await focusWindow(await app.windowId());
  await waitText('#note-count', '5 notes');
  await waitText('#trash-count', '0');
});

after(async () => {
  await app?.close();
});

test('delete moves the note to the Trash at once; Undo in the toast brings it back as it was and opens it', async () => {
  await clickThen('.note-item[data-id="alpha"]', async () => (await value('#note-title-input')) === 'Alpha', 'Alpha open');
  const before = await note('alpha');
  // Typed and not yet saved when the note is deleted: it goes to the Trash with the note.
  await clickThen('#body-input', async () => (await active()) === 'body-input', 'body focused');
  await key('ctrl+End');
  await typeText(' more');
  await waitTrue(async () => (await value('#body-input')).endsWith(' more'), 'typing arrived');
  await key('ctrl+Delete');
  await waitTrue(async () => (await toastText()) === 'Note moved to Trash', 'the toast');
  assert.equal(await visible('#delete-modal'), false, 'no dialog');
  await waitText('#note-count', '4 notes');
  await waitText('#trash-count', '1');
  assert.notEqual(await value('#note-title-input'), 'Alpha', 'a neighbour opened');
  const trashed = await cli('list_trash');
  assert.deepEqual(trashed.map((n) => [n.id, n.body]), [['alpha', 'first line\nsecond line more']]);
  assert.ok(!(await cli('list_notes')).some((n) => n.id === 'alpha'));

  // The keyboard stays with the notes (nothing typed next goes astray); Ctrl+Z takes the move back.
  assert.equal(await active(), 'body-input');
  await key('ctrl+z');
  await waitTitle('Alpha');
  await waitText('#note-count', '5 notes');
  await waitText('#trash-count', '0');
  assert.equal(await value('#body-input'), 'first line\nsecond line more');
  const back = await note('alpha');
  assert.equal(back.trashed_at, undefined);
  const { trashed_at: _, ...inTrash } = trashed[0];
  assert.deepEqual(back, inTrash, 'restored as it stood in the Trash');
  assert.deepEqual([back.title, back.tags, back.pinned, back.created_at], [before.title, ['work'], true, before.created_at]);
  assert.equal(await js('return document.getElementById("body-input").readOnly;'), false);

  // The same with the mouse: the delete button, then Undo in the toast.
  await clickThen('#delete-btn', async () => (await toastText()) === 'Note moved to Trash', 'the toast');
  await waitText('#trash-count', '1');
  await clickThen('#toast .toast-action', async () => (await value('#note-title-input')) === 'Alpha', 'Alpha back');
  await waitText('#trash-count', '0');
  assert.deepEqual(await note('alpha'), back);
});

test('the Trash view: count, newest first, search, a read-only note, Restore, Delete Forever, Empty Trash', async () => {
  // Four notes to the Trash by keyboard, each opened with the arrow keys from the search field.
  for (const [id, title, left] of [['beta', 'Beta', 4], ['gamma', 'Gamma', 3], ['delta', 'Delta', 2], ['eps', 'Epsilon', 1]]) {
    await clickThen(`.note-item[data-id="${id}"]`, async () => (await value('#note-title-input')) === title, `${title} open`);
    await key('ctrl+Delete');
    await waitText('#note-count', `${left} ${left === 1 ? 'note' : 'notes'}`);
    await waitText('#trash-count', String(5 - left));
  }
  await waitTrue(async () => (await toastText()) === '', 'the toast gone', 20000);

  // The way in, by keyboard from the search field.
  await key('ctrl+f');
  await waitTrue(async () => (await active()) === 'search-input', 'search focused');
  await tabTo('trash-btn');
  await key('Return');
  await waitTrue(() => visible('#trash-list'), 'the Trash view');
  await waitTrue(async () => (await trashTitles()).length === 4, 'four trashed notes');
  assert.deepEqual(await trashTitles(), ['Epsilon', 'Delta', 'Gamma', 'Beta'], 'most recently trashed first');
  for (const meta of await js('return [...document.querySelectorAll("#trash-list .note-item-meta")].map((e) => e.textContent);')) {
    assert.match(meta, /^Trashed (just now|\dm ago)$/);
  }
  assert.equal(await text('#note-count'), '1 note', 'the count stays on the live notes');
  assert.equal(await js('return document.getElementById("search-input").placeholder;'), 'Search Trash…');
  await sleep(300); // let the window repaint before the screen is captured
  const viewShot = await screenshot('trash-view');

  // The search field searches the Trash (title or body, any case); the live list is left alone.
  await key('ctrl+f');
  await typeText('GAMMA');
  await waitTrue(async () => JSON.stringify(await trashTitles()) === '["Gamma"]', 'the Trash searched');
  await key('ctrl+a');
  await typeText('body');
  await waitTrue(async () => JSON.stringify(await trashTitles()) === '["Epsilon","Delta","Beta"]', 'searched in bodies');
  await key('ctrl+a');
  await typeText('nothing like it');
  await waitTrue(() => visible('#trash-empty'), 'no match');
  assert.equal(await text('#trash-empty'), 'No notes found');
  assert.equal(await js('return document.querySelectorAll("#notes-list .note-item").length;'), 1);
  await key('ctrl+a');
  await key('BackSpace');
  await waitTrue(async () => (await trashTitles()).length === 4, 'the whole Trash again');

  // Down from the search field opens the first trashed note, read-only, with the bar.
  await key('Down');
  await waitTitle('Epsilon');
  await waitTrue(() => visible('#trash-bar'), 'the Trash bar');
  assert.match(await text('#trash-bar-text'), /^This note is in the Trash/);
  assert.deepEqual(
    await js('return ["note-title-input", "body-input"].map((id) => document.getElementById(id).readOnly);'),
    [true, true],
  );
  assert.deepEqual(
    await Promise.all(['#tag-input', '#pin-btn', '#duplicate-btn', '#delete-btn'].map(visible)),
    [false, false, false, false],
  );
  await key('Down');
  await waitTitle('Delta');
  assert.equal(await value('#body-input'), 'delta body');
  // Typed keys change nothing, and nothing is saved.
  await clickThen('#body-input', async () => (await active()) === 'body-input', 'body focused');
  await typeText('xyz');
  // Nothing is to change: give typing that would be saved (after 600 ms) the time to show.
  await sleep(1000);
  assert.equal(await value('#body-input'), 'delta body');
  assert.equal((await note('delta')).body, 'delta body');
  const barShot = await screenshot('trash-note-bar');

  // Restore, by keyboard: the note is live again, opened, editable.
  await tabTo('trash-restore', { back: true });
  await key('Return');
  await waitText('#note-count', '2 notes');
  await waitText('#trash-count', '3');
  await waitTitle('Delta');
  await waitTrue(async () => !(await visible('#trash-bar')), 'the bar gone');
  assert.equal(await js('return document.getElementById("body-input").readOnly;'), false);
  assert.equal((await note('delta')).trashed_at, undefined);
  assert.equal((await note('delta')).updated_at, 2000);

  // Delete Forever asks first (Cancel has the keyboard); confirmed, the note is gone for good.
  await key('ctrl+f');
  await waitTrue(async () => (await active()) === 'search-input', 'search focused');
  await tabTo('trash-btn');
  await key('Return');
  await waitTrue(async () => (await trashTitles()).length === 3, 'the Trash view');
  await key('ctrl+f');
  await waitTrue(async () => (await active()) === 'search-input', 'search focused');
  await key('Down');
  await waitTitle('Epsilon');
  await key('Down');
  await waitTitle('Gamma');
  await tabTo('trash-delete');
  await key('Return');
  await waitTrue(() => visible('#delete-modal'), 'the Delete Forever dialog');
  assert.equal(await text('#delete-modal h2'), 'Delete this note forever?');
  assert.match(await text('#delete-modal p'), /cannot be undone/);
  assert.equal(await active(), 'delete-cancel');
  await key('Escape');
  await waitTrue(async () => !(await visible('#delete-modal')), 'Escape closed it');
  await waitTrue(async () => (await active()) === 'trash-delete', 'the focus back on Delete Forever', 5000);
  assert.equal((await note('gamma')).id, 'gamma');
  await tabTo('trash-delete');
  await key('Return');
  await waitTrue(() => visible('#delete-modal'), 'the dialog again');
  await key('Tab');
  await waitTrue(async () => (await active()) === 'delete-confirm', 'Tab to Delete');
  await key('Return');
  await waitTrue(async () => (await toastText()) === 'Note deleted', 'deleted');
  await waitText('#trash-count', '2');
  assert.equal(await note('gamma'), null);
  assert.deepEqual(await trashTitles(), ['Epsilon', 'Beta']);

  // Empty Trash asks first and says how many notes go.
  await tabTo('empty-trash-btn', { back: true });
  await key('Return');
  await waitTrue(() => visible('#empty-trash-modal'), 'the Empty Trash dialog');
  assert.equal(await text('#empty-trash-msg'), 'All 2 notes in the Trash will be permanently deleted. This action cannot be undone.');
  assert.equal(await text('#empty-trash-confirm'), 'Delete 2 Notes');
  assert.equal(await active(), 'empty-trash-cancel');
  await sleep(300);
  const emptyShot = await screenshot('trash-empty-dialog');
  await key('Tab');
  await waitTrue(async () => (await active()) === 'empty-trash-confirm', 'Tab to confirm');
  await key('Return');
  await waitText('#trash-count', '0');
  await waitTrue(() => visible('#trash-empty'), 'the empty Trash');
  assert.equal(await text('#trash-empty'), 'The Trash is empty');
  assert.deepEqual(await cli('list_trash'), []);
  assert.deepEqual((await cli('list_notes')).map((n) => n.id).sort(), ['alpha', 'delta']);

  // Back to the notes: their search and list as before.
  await clickThen('#trash-back', async () => !(await visible('#trash-list')), 'the notes again');
  await waitTrue(async () => (await js('return document.querySelectorAll("#notes-list .note-item").length;')) === 2, 'two notes');
  assert.equal(await js('return document.getElementById("search-input").placeholder;'), 'Search…');
  console.log(`screenshots: ${viewShot} ${barShot} ${emptyShot}`);
});
