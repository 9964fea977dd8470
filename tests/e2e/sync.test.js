// Sync in the real program: the footer button's dialog chooses the folder in the native panel and
// takes a passphrase typed twice; the footer tells the state; notes another computer (plim-cli on
// a second store) puts in the folder appear in the list on their own; a mass deletion from there
// waits in the footer for the user's choice; "Stop syncing" ends it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { App, PLIM_CLI, makeHome, findDialog, chooseFolderInPanel, typeText, key, sleep, screenshot, waitFor } from './lib.js';

let app;
let home;
let shared;
let other; // the second computer's store
let passFile;

before(async () => {
  home = makeHome('plim-sync-');
  shared = join(home.home, 'Shared');
  mkdirSync(shared);
  other = join(home.home, 'other.db');
  passFile = join(home.home, 'pass');
  writeFileSync(passFile, 'tide pool lantern\n');
  app = await App.start({ home });
});

after(async () => {
  await app?.close();
});

const cli = (...args) => JSON.parse(execFileSync(PLIM_CLI, ['--db', other, ...args], { env: home.env }).toString());
const text = (sel) => app.script('return document.querySelector(arguments[0]).textContent;', sel);
const shown = (sel) => app.script('const e = document.querySelector(arguments[0]); return !!e && e.offsetParent !== null;', sel);
const listTitles = () =>
  app.script('return [...document.querySelectorAll("#notes-list .note-item-title")].map((e) => e.textContent);');

const focused = (sel) => app.script('return document.activeElement === document.querySelector(arguments[0]);', sel);
const valueOf = (sel) => app.script('return document.querySelector(arguments[0]).value;', sel);

// Clicks an element with the real mouse and waits until the click has given it the page's focus
// (taken from wherever it was first, so that only the click can bring it). The window passes key
// presses and mouse clicks to the page through separate queues: while the page is busy (a build
// beside it), a click overtakes keys sent before it and keys overtake a click sent before them.
// So a click waits for what it does, and keys wait for what they typed.
async function focusBy(selector) {
  await app.script('document.activeElement?.blur();');
  await app.click(selector);
  await waitFor(() => focused(selector), 5000, `the focus in ${selector}`);
}

// Reloads the page and waits for the new one. The reload starts in a task of its own, after the
// script has answered: a reload inside the script can unload the page before WebDriver has the
// answer.
async function reloadPage() {
  await app.script('window.__reloading = true; setTimeout(() => location.reload());');
  const reloaded = () => app.script('return !window.__reloading && document.readyState === "complete";');
  await waitFor(() => reloaded().catch(() => false), 15000, 'the page to reload');
  await app.waitForPage();
}

// Types value into an empty field with real keys and waits until the page holds all of it.
async function typeInto(selector, value) {
  await focusBy(selector);
  await typeText(value);
  await waitFor(async () => (await valueOf(selector)) === value, 10000, `${selector} to hold what was typed`);
}

test('the dialog sets up an encrypted folder through the native panel', async () => {
  const { value: note } = await app.invoke('create_note', {});
  await app.invoke('update_note', { id: note.id, title: 'Written here', body: 'first computer', pinned: false });
  await reloadPage();
  await waitFor(async () => (await listTitles()).includes('Written here'), 10000, 'the list');
  assert.equal(await shown('#sync-state'), false, 'nothing about sync while it is off');

  await app.click('#sync-btn');
  await waitFor(() => shown('#sync-modal .modal'), 5000, 'the sync dialog');
  assert.equal(await text('#sync-folder'), 'No folder chosen');
  assert.equal(await app.script('return document.getElementById("sync-start").disabled;'), true);

  await app.click('#sync-choose');
  await chooseFolderInPanel(await findDialog(), shared);
  const folderShown = () => app.script('return document.getElementById("sync-folder").title;');
  await waitFor(async () => (await folderShown()) === shared, 5000, 'the chosen folder');
  assert.equal(await shown('#sync-pass'), true);
  assert.equal(await shown('#sync-pass2'), true, 'a new folder asks for the passphrase twice');

  await typeInto('#sync-pass', 'tide pool lantern');
  await typeInto('#sync-pass2', 'tide pool lantrn');
  await app.click('#sync-start');
  await waitFor(async () => (await text('#sync-error')) === 'The two passphrases differ.', 5000, 'the mismatch');
  await app.script('document.getElementById("sync-pass2").value = "";');
  await typeInto('#sync-pass2', 'tide pool lantern');
  assert.equal(await valueOf('#sync-pass'), 'tide pool lantern', 'the first field kept its text');
  await screenshot('sync-dialog-new-folder');
  await app.click('#sync-start');
  await waitFor(async () => !(await shown('#sync-modal .modal')), 20000, 'the dialog to close');
  await waitFor(async () => (await text('#sync-state')) === 'Synced just now', 10000, 'the footer');
  await screenshot('sync-footer');

  // The folder holds none of the note's words.
  const files = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name));
      else files.push(join(dir, e.name));
    }
  };
  walk(shared);
  assert.ok(files.some((f) => f.endsWith('.seg')));
  for (const f of files) assert.ok(!readFileSync(f).includes('first computer'), f);
});

test("another computer's notes appear in the list by themselves", async () => {
  assert.deepEqual(cli('sync', shared, '--passphrase-file', passFile), { sent: 0, received: 1, conflicts: 0, merged: 0 });
  const note = cli('create_note');
  cli('update_note', JSON.stringify({ id: note.id, title: 'Written there', body: 'second computer', pinned: false }));
  assert.equal(cli('sync', shared).sent, 1);
  // No click, no key: the folder monitor starts the round and the page reloads its list.
  await waitFor(async () => (await listTitles()).includes('Written there'), 15000, 'the other note');
  assert.equal(await app.script('return document.getElementById("note-title-input").value;'), 'Written here',
    'the open note stays open');
  await screenshot('sync-arrived');
});

test('an edit typed here reaches the other computer about two seconds later', async () => {
  await focusBy('#body-input');
  await key('ctrl+End');
  await typeText(' and more');
  await waitFor(async () => {
    cli('sync', shared);
    const mine = cli('list_notes').find((n) => n.title === 'Written here');
    return mine?.body === 'first computer and more';
  }, 20000, 'the edit on the other computer');
});

test('a round runs at start: notes made elsewhere while the program was closed come in', async () => {
  await app.close();
  const note = cli('create_note');
  cli('update_note', JSON.stringify({ id: note.id, title: 'While closed', body: 'third note', pinned: false }));
  cli('sync', shared);
  app = await App.start({ home });
  await waitFor(async () => (await listTitles()).includes('While closed'), 15000, 'the note made meanwhile');
  await waitFor(async () => (await text('#sync-state')) === 'Synced just now', 5000, 'the footer');
});

// Another computer deletes most notes: the footer holds that back and asks; the buttons are
// clicked with the real mouse.
const guardShown = () => shown('#sync-guard');
const otherTitles = () => cli('list_notes').map((n) => n.title);

async function removeElsewhere(titles) {
  for (const n of cli('list_notes')) {
    if (titles.includes(n.title)) cli('delete_note', JSON.stringify({ id: n.id }));
  }
  cli('sync', shared);
  await waitFor(guardShown, 20000, 'the footer to ask about the removed notes');
}

const many = Array.from({ length: 24 }, (_, i) => `Batch ${i + 1}`);

test("another computer's mass deletion waits in the footer; \"Keep them\" sends the notes back", async () => {
  cli('import_notes_json', JSON.stringify({ payload: JSON.stringify(many.map((title) => ({ title, body: 'kept?' }))) }));
  cli('sync', shared);
  await waitFor(async () => (await listTitles()).length === 27, 20000, 'the 24 new notes');

  await removeElsewhere(many);
  assert.equal(await text('#sync-guard-text'), 'Another computer removed 24 notes.');
  assert.equal(await text('#sync-guard-keep'), 'Keep them');
  assert.equal(await text('#sync-guard-remove'), 'Remove them here');
  assert.equal((await listTitles()).length, 27, 'nothing removed here');
  console.log('guard screenshot:', await screenshot('sync-guard-footer'));

  // Until the user chooses, rounds still send what is edited here.
  const mine = (await app.invoke('list_notes', {})).value.find((n) => n.title === 'Written here');
  await app.invoke('update_note', { id: mine.id, title: 'Written here', body: 'sent while held', pinned: false });
  await waitFor(() => {
    cli('sync', shared);
    return cli('list_notes').find((n) => n.title === 'Written here')?.body === 'sent while held';
  }, 20000, 'the edit on the other computer');
  assert.equal(await guardShown(), true, 'still asking');
  assert.equal((await listTitles()).length, 27);

  await app.click('#sync-guard-keep');
  await waitFor(async () => !(await guardShown()), 20000, 'the question to go');
  assert.equal((await listTitles()).length, 27);
  cli('sync', shared);
  assert.deepEqual(otherTitles().filter((t) => many.includes(t)).sort(), [...many].sort(),
    'the other computer has them again');
  await waitFor(async () => (await text('#sync-state')) === 'Synced just now', 10000, 'the footer');
});

test('"Remove them here" removes them, after a backup', async () => {
  const backupFolder = join(home.dataDir, 'backups');
  const backups = () => (existsSync(backupFolder) ? readdirSync(backupFolder).filter((n) => n.endsWith('.db')) : []);
  await removeElsewhere(many.slice(0, 20));
  assert.equal(await text('#sync-guard-text'), 'Another computer removed 20 notes.');
  const before = backups();
  await app.click('#sync-guard-remove');
  await waitFor(async () => !(await guardShown()), 20000, 'the question to go');
  await waitFor(async () => (await listTitles()).length === 7, 10000, 'the list without them');
  assert.deepEqual((await listTitles()).filter((t) => many.includes(t)).sort(), many.slice(20).sort());
  assert.ok(backups().some((n) => !before.includes(n)), 'a backup was made before');
});

test('"Stop syncing" ends it', async () => {
  await app.click('#sync-btn');
  await waitFor(() => shown('#sync-stop'), 5000, 'the stop button');
  assert.equal(await text('#sync-stop'), 'Stop syncing');
  await app.click('#sync-stop');
  await waitFor(async () => !(await shown('#sync-state')), 5000, 'the footer to go quiet');
  const status = (await app.invoke('sync_status', {})).value;
  assert.equal(status.state, 'off');
  assert.equal(status.folder, null);
});
