// A note's history in the real window, by keyboard only: versions kept when another note is
// opened and when the program quits, the history opened with Ctrl+Shift+H, a version shown
// against the current text with its lines marked, Restore This Version and undoing it from the
// same list, Copy as New Note, Escape back to the editor. The store is read through the bridge
// and, after the quit, with plim-cli.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { App, PLIM_CLI, makeHome, typeText, key, waitFor, focusWindow, screenshot, isAlive } from './lib.js';

const run = promisify(execFile);
const home = makeHome('plim-history-');
const dbPath = join(home.dataDir, 'plim.db');
let app;

const script = (body, ...args) => app.script(body, ...args);
const value = (id) => script('return document.getElementById(arguments[0]).value;', id);
const focused = () => script('const a = document.activeElement; return a.id || a.classList[0];');
const viewOpen = () => script('return !document.getElementById("versions-view").classList.contains("hidden");');
const versionItems = () =>
  script(`return [...document.querySelectorAll('#versions-list .version-item')].map((b) => ({
    change: b.querySelector('.version-change').textContent, selected: b.classList.contains('selected') }));`);
const diffRows = () =>
  script(`return [...document.querySelectorAll('#versions-diff .diff-line')].map((row) =>
    row.className.replace('diff-line diff-', '') + ':' + row.textContent);`);
const noteByTitle = async (title) => (await app.invoke('list_notes')).value.filter((n) => n.title === title);
const history = async (id) => (await app.invoke('note_history', { id })).value;
const wait = (what, condition, timeoutMs = 15000) => waitFor(condition, timeoutMs, what);
async function waitValue(id, expected) {
  try {
    await wait(`${id} = ${JSON.stringify(expected)}`, async () => (await value(id)) === expected);
  } catch (err) {
    await screenshot('history-failed');
    throw new Error(`${err.message}; it holds ${JSON.stringify(await value(id))}`);
  }
}
const waitFocus = (expected) => wait(`focus on ${expected}`, async () => (await focused()) === expected);
// Screenshots wait for the view's fade-in to end.
const still = () => wait('animations ended', () => script('return document.getElementById("versions-view").getAnimations().length === 0;'));
const waitSaved = () => wait('saved', () => script('return document.getElementById("save-text").textContent === "Saved";'));

const FIRST = 'alpha\n<i>beta</i>\ngamma';
const SECOND = 'alpha\nBETA\ngamma\ndelta';

before(async () => {
  app = await App.start({ home });
  await focusWindow(await app.windowId());
});

after(async () => {
  await app?.close();
});

// Types text line by line, Return between lines (xdotool types no line breaks).
async function typeLines(text) {
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) await key('Return');
    await typeText(lines[i]);
  }
}

// Opens a note with a click on its entry in the sidebar.
async function openNote(id, title) {
  await app.click(`.note-item[data-id="${id}"]`);
  await waitValue('note-title-input', title);
}

// A new note through Ctrl+N with a title and a body typed in.
async function newNote(title, body) {
  const count = (await app.invoke('list_notes')).value.length;
  await key('ctrl+n');
  await wait('a new note', async () => (await app.invoke('list_notes')).value.length === count + 1);
  await waitFocus('note-title-input');
  await typeText(title);
  await waitValue('note-title-input', title);
  await key('Return');
  await typeLines(body);
  await waitValue('body-input', body);
  await waitSaved();
}

test('history by keyboard: keep, list, show, restore, undo the restore, copy, close, quit', async () => {
  await newNote('Plan', FIRST);
  const [plan] = await noteByTitle('Plan');
  assert.deepEqual(await history(plan.id), []);

  // Opening another note keeps the note left as a version.
  await newNote('Other', 'x');
  await wait('a version kept on the switch', async () => (await history(plan.id)).length === 1);

  // Back to Plan, then a new text.
  await openNote(plan.id, 'Plan');
  await script('document.getElementById("body-input").focus();'); // where a click would put it
  await key('ctrl+a');
  await typeLines(SECOND);
  await waitValue('body-input', SECOND);
  await waitSaved();
  await key('ctrl+n'); // leaves Plan: its new text is kept too
  await wait('two versions', async () => (await history(plan.id)).length === 2);
  await openNote(plan.id, 'Plan');
  // A note only looked at keeps no version when it is left.
  const [untitled] = await noteByTitle('');
  assert.deepEqual(await history(untitled.id), []);
  await script('document.getElementById("body-input").focus();');

  // The shortcut opens the list, newest first, with how much each version changed.
  await key('ctrl+shift+h');
  await wait('the history open', viewOpen);
  await wait('the list', async () => (await versionItems()).length === 2);
  await wait('change counts', async () => (await versionItems())[1].change === 'oldest kept');
  assert.deepEqual(
    (await versionItems()).map((i) => i.change),
    ['+2 −1 lines', 'oldest kept'],
  );
  await waitFocus('version-item');

  // Down and Enter show the older version against the current text: every line marked, the
  // markup in the text shown as text.
  await key('Down');
  await key('Return');
  await wait('the difference', async () => (await diffRows()).length > 0);
  assert.deepEqual(await diffRows(), ['same: alpha', 'del:−BETA', 'add:+<i>beta</i>', 'same: gamma', 'del:−delta']);
  assert.equal(await script('return document.querySelectorAll("#versions-diff i").length;'), 0);
  assert.deepEqual(
    (await versionItems()).map((i) => i.selected),
    [false, true],
  );
  await still();
  const shot = await screenshot('history-difference');
  console.log(`screenshot: ${shot}`);

  // Tab reaches Restore This Version; the editor then holds the older text, and the text it
  // replaced is the newest version (kept already when Plan was left, so not kept twice), shown at
  // once against the restored text.
  await key('Tab');
  await waitFocus('versions-restore');
  await key('Return');
  await waitValue('body-input', FIRST);
  assert.equal((await app.invoke('get_note', { id: plan.id })).value.body, FIRST);
  await wait('the replaced text shown', async () =>
    JSON.stringify(await diffRows()) ===
    JSON.stringify(['same: alpha', 'del:−<i>beta</i>', 'add:+BETA', 'same: gamma', 'add:+delta']),
  );
  assert.ok((await versionItems())[0].selected);
  await waitFocus('version-item');
  const [replaced] = await history(plan.id);
  assert.equal((await app.invoke('get_revision', { id: plan.id, revision: replaced.revision })).value.body, SECOND);

  // Undoing the restore: the newest version restored the same way.
  await wait('the restore button ready', () => script('return !document.getElementById("versions-restore").disabled;'));
  await key('Tab');
  await waitFocus('versions-restore');
  await key('Return');
  await waitValue('body-input', SECOND);
  assert.equal((await app.invoke('get_note', { id: plan.id })).value.body, SECOND);

  // Copy as New Note: the oldest version becomes a note of its own, opened in the editor.
  // The text this restore replaced is a version too.
  await wait('the list after the undo', async () => (await versionItems()).length === 3);
  await waitFocus('version-item');
  await key('End');
  await key('Return');
  await wait('the oldest shown', async () => (await versionItems()).at(-1).selected);
  await key('Tab');
  await key('Tab');
  await waitFocus('versions-copy');
  await key('Return');
  await wait('the copy', async () => (await noteByTitle('Plan')).length === 2);
  await wait('the history closed', async () => !(await viewOpen()));
  const copy = (await noteByTitle('Plan')).find((n) => n.id !== plan.id);
  assert.equal(copy.body, FIRST);
  await waitValue('body-input', FIRST);

  // A note without versions says so; Escape closes the history and the editor has the focus.
  await key('ctrl+shift+h');
  await wait('the history open on the copy', viewOpen);
  await wait('the empty text', () =>
    script('return document.getElementById("versions-empty").textContent.startsWith("No earlier versions");'),
  );
  await still();
  console.log(`screenshot: ${await screenshot('history-empty')}`);
  await key('Escape');
  await wait('the history closed by Escape', async () => !(await viewOpen()));
  await waitFocus('body-input');

  // Clear History for one note: asked first, then the list is empty and the store holds none.
  await openNote(plan.id, 'Plan');
  await waitValue('body-input', SECOND);
  await key('ctrl+shift+h');
  await wait('the history of Plan', async () => (await versionItems()).length >= 3);
  await app.click('#versions-clear');
  await waitFocus('clear-history-cancel');
  await still();
  console.log(`screenshot: ${await screenshot('history-clear')}`);
  await key('Tab');
  await waitFocus('clear-history-note');
  await key('Return');
  await wait('the list emptied', async () => (await versionItems()).length === 0);
  assert.deepEqual(await history(plan.id), []);
  assert.equal((await app.invoke('get_note', { id: plan.id })).value.body, SECOND);
  await key('Escape');
  await wait('the history closed', async () => !(await viewOpen()));
  await openNote(copy.id, 'Plan');
  await waitValue('body-input', FIRST);
  await app.click('#body-input');
  await waitFocus('body-input');

  // Text typed just before the quit is stored, then kept as a version.
  await key('ctrl+End');
  await typeText(' bye');
  await waitValue('body-input', `${FIRST} bye`);
  const [pid] = app.programPids();
  await key('ctrl+q');
  await wait('the program ended', () => !isAlive(pid), 30000);
  const { stdout } = await run(PLIM_CLI, ['--db', dbPath, 'note_history', JSON.stringify({ id: copy.id })]);
  const [newest] = JSON.parse(stdout);
  assert.ok(newest, 'a version kept at the quit');
  const kept = await run(PLIM_CLI, [
    '--db',
    dbPath,
    'get_revision',
    JSON.stringify({ id: copy.id, revision: newest.revision }),
  ]);
  assert.equal(JSON.parse(kept.stdout).body, `${FIRST} bye`);
});
