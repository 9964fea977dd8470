// The main flows by keyboard alone in the real window (real keys through xdotool, no mouse):
// create, type, tag, pin, search, open from the list, delete, undo; after each step the store
// says what happened. Every Tab along the way must move the focus on: no control keeps it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { App, PLIM_CLI, makeHome, typeText, key, waitFor, focusWindow } from './lib.js';

const run = promisify(execFile);
const home = makeHome('plim-keys-');
const dbPath = join(home.dataDir, 'plim.db');
let app;

const js = (body, ...args) => app.script(body, ...args);
const value = (sel) => js('return document.querySelector(arguments[0]).value;', sel);
const text = (sel) => js('return document.querySelector(arguments[0])?.textContent ?? null;', sel);
// The focused element as "#id", ".class" or its tag; "" while the page does not have the focus.
const active = () =>
  js(`const e = document.activeElement;
      if (!document.hasFocus() || !e || e === document.body) return '';
      return e.id ? '#' + e.id : e.className ? '.' + e.className.split(' ')[0] : e.tagName;`);
const toastText = () => js('const t = document.getElementById("toast"); return t.classList.contains("show") ? t.firstChild?.textContent ?? "" : "";');
const rows = () => js('return [...document.querySelectorAll("#notes-list .note-item-title")].map((e) => e.textContent);');
const waitTrue = (fn, what, ms = 15000) => waitFor(fn, ms, what);
const waitFocus = (sel) => waitTrue(async () => (await active()) === sel, `focus on ${sel}`);
const waitTitle = (title) => waitTrue(async () => (await value('#note-title-input')) === title, `${title} open`);
const stored = async () => (await app.invoke('list_notes')).value;
const storedNote = async (title) => (await stored()).find((n) => n.title === title);
const waitStored = (what, predicate) => waitTrue(async () => predicate(await stored()), what);

// Every control Tab has left, and the way it left: the check that none keeps the focus.
const left = new Set();

// One Tab (or Shift+Tab) and the wait until the focus has moved. In the title and the note's text
// Tab has a job of its own (to the text; an indent): Escape first makes it move the focus.
async function tab(back = false) {
  const from = await active();
  await js('window.__tabFrom = document.activeElement;');
  if (from === '#body-input' || from === '#note-title-input') await key('Escape');
  await key(back ? 'shift+Tab' : 'Tab');
  await waitTrue(
    () => js('return document.activeElement !== window.__tabFrom || !document.hasFocus();'),
    `Tab to leave ${from || 'the window'}`,
    5000,
  );
  // The focus may pass through the window's own widgets on its way round: Tab brings it back.
  for (let i = 0; (await active()) === ''; i++) {
    assert.ok(i < 10, 'Tab never brought the focus back into the page');
    await key(back ? 'shift+Tab' : 'Tab');
    await waitTrue(() => js('return document.hasFocus();'), 'the page focused', 2000).catch(() => {});
  }
  if (from) left.add(from);
}

async function tabTo(sel, { back = false, most = 40 } = {}) {
  for (let i = 0; i < most; i++) {
    if ((await active()) === sel) return;
    await tab(back);
  }
  throw new Error(`Tab never reached ${sel} (focus on ${await active()})`);
}

before(async () => {
  const { stdout } = await run(PLIM_CLI, ['--db', dbPath, 'create_note'], { env: home.env });
  const { id } = JSON.parse(stdout);
  await run(PLIM_CLI, ['--db', dbPath, 'update_note', JSON.stringify({ id, title: 'Recipes', body: 'soup and bread', pinned: false })], { env: home.env });
  app = await App.start({ home });
  await focusWindow(await app.windowId());
  await waitTitle('Recipes');
});

after(async () => {
  await app?.close();
});

test('create, type, tag, pin, search, open, delete and undo with the keyboard only', async () => {
  // Create: Ctrl+N puts the focus in the new note's title; Return goes on to its text.
  await key('ctrl+n');
  await waitTrue(async () => (await stored()).length === 2, 'a second note in the store');
  await waitFocus('#note-title-input');
  await typeText('Holiday plan');
  await waitTrue(async () => (await value('#note-title-input')) === 'Holiday plan', 'title typed');
  await key('Return');
  await waitFocus('#body-input');
  await typeText('passport and tickets');
  await waitStored('title and text saved', (ns) => ns.some((n) => n.title === 'Holiday plan' && n.body === 'passport and tickets'));

  // Tag: Escape, Shift+Tab leaves the text for the tag field; Return adds the tag.
  await tab(true);
  assert.equal(await active(), '#tag-input');
  await typeText('travel');
  await waitTrue(async () => (await value('#tag-input')) === 'travel', 'tag typed');
  await key('Return');
  await waitStored('the tag stored', (ns) => ns.some((n) => n.title === 'Holiday plan' && n.tags.join() === 'travel'));

  // Pin: back along the bar to the Pin button, Space presses it.
  await tabTo('#pin-btn', { back: true });
  await key('space');
  await waitTrue(async () => (await toastText()) === 'Note pinned', 'the pin toast');
  assert.equal((await storedNote('Holiday plan')).pinned, true);
  assert.deepEqual(await rows(), ['Holiday plan', 'Recipes']);

  // Search: Ctrl+F, the query narrows the list; Ctrl+A, BackSpace clears it.
  await key('ctrl+f');
  await waitFocus('#search-input');
  await typeText('holiday');
  await waitTrue(async () => JSON.stringify(await rows()) === '["Holiday plan"]', 'the search narrowed the list');
  await key('ctrl+a');
  await key('BackSpace');
  await waitTrue(async () => (await rows()).length === 2, 'the whole list again');

  // Open another note from the list: Tab to the list (one stop), the arrow keys to its entry,
  // Return.
  await tabTo('.note-item');
  while (!(await js('return document.activeElement.dataset.id !== undefined && document.activeElement.textContent.includes("Recipes");'))) {
    await key('Down');
    assert.equal(await active(), '.note-item', 'the arrow keys go along the entries');
  }
  await key('Return');
  await waitTitle('Recipes');

  // Delete with the button reached by Tab: the note goes to the Trash.
  await tabTo('#delete-btn');
  await key('Return');
  await waitTrue(async () => (await toastText()) === 'Note moved to Trash', 'the Trash toast');
  await waitStored('Recipes in the Trash', (ns) => !ns.some((n) => n.title === 'Recipes'));
  const trashed = JSON.parse((await run(PLIM_CLI, ['--db', dbPath, 'list_trash'], { env: home.env })).stdout);
  assert.deepEqual(trashed.map((n) => n.title), ['Recipes']);

  // Undo in the toast, reached by Tab from where the focus went.
  await tabTo('.toast-action');
  await key('Return');
  await waitTitle('Recipes');
  await waitStored('Recipes back', (ns) => ns.some((n) => n.title === 'Recipes' && n.body === 'soup and bread'));

  // Delete and Ctrl+Z.
  await key('ctrl+Delete');
  await waitTrue(async () => (await toastText()) === 'Note moved to Trash', 'the Trash toast again');
  await waitStored('Recipes in the Trash again', (ns) => !ns.some((n) => n.title === 'Recipes'));
  await key('ctrl+z');
  await waitTitle('Recipes');
  await waitStored('Recipes back again', (ns) => ns.some((n) => n.title === 'Recipes'));
  assert.equal(await text('#note-count'), '2 notes');
});

test('Tab and Shift+Tab go all the way round the page and back to where they started', async () => {
  await key('ctrl+f');
  await waitFocus('#search-input');
  for (const back of [false, true]) {
    const seen = [];
    do {
      await tab(back);
      seen.push(await active());
      assert.ok(seen.length < 80, `no way round: ${seen.join(' ')}`);
    } while (seen.at(-1) !== '#search-input');
    console.log(`${back ? 'Shift+Tab' : 'Tab'} order: ${seen.join(' ')}`);
    for (const control of ['#new-note-btn', '#trash-btn', '#note-title-input', '#pin-btn', '#delete-btn', '#tag-input', '#body-input']) {
      assert.ok(seen.includes(control), `${back ? 'Shift+Tab' : 'Tab'} passes ${control}: ${seen.join(' ')}`);
    }
  }
  // Every control visited in either test let the focus go.
  for (const control of ['#note-title-input', '#body-input', '#tag-input', '#pin-btn', '#search-input', '.note-item', '#delete-btn']) {
    assert.ok(left.has(control), `Tab left ${control}`);
  }
});
