// Browser mode: the keyboard map with real key events, the dialogs and the Tab and Enter keys
// of the text fields.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, seed, note, text, value, waitText } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const shown = (page, id) => page.$eval(`#${id}`, (e) => !e.classList.contains('hidden'));

test('the keyboard map: new, search, save, preview, delete, Escape', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'Alpha', 'text', { ago: 3 })]);
  await page.click('#note-count');

  await page.keyboard.press('Control+n');
  await page.waitForFunction(() => document.getElementById('note-count').textContent === '2 notes');
  await page.waitForFunction(() => document.activeElement.id === 'note-title-input');
  await page.keyboard.press('Control+N'); // capital N: no rule
  await page.waitForTimeout(100);
  assert.equal(await text(page, '#note-count'), '2 notes');

  await page.fill('#search-input', 'alp');
  await page.click('#body-input');
  await page.keyboard.press('Control+f');
  assert.deepEqual(
    await page.evaluate(() => {
      const a = document.activeElement;
      return [a.id, a.selectionStart, a.selectionEnd];
    }),
    ['search-input', 0, 3],
  );
  await page.click('#search-clear');

  await page.click('#body-input');
  await page.keyboard.press('Control+s');
  await waitText(page, '#toast', 'Saved');

  // The preview's renderer loads on its first use, so the first toggle shows it a moment later.
  await page.keyboard.press('Control+p');
  await page.waitForFunction(() => document.getElementById('preview-area').classList.contains('visible'));
  await page.keyboard.press('Control+p');
  await page.locator('#body-input').waitFor({ state: 'visible' });

  // Ctrl+Delete moves a note to the Trash at once; on a note in the Trash it asks first.
  await page.keyboard.press('Control+Delete');
  await page.waitForFunction(() => document.getElementById('note-count').textContent === '1 note');
  assert.ok(!(await shown(page, 'delete-modal')));
  await page.click('#trash-btn');
  await page.click('.trash-item');
  await page.keyboard.press('Control+Delete');
  assert.ok(await shown(page, 'delete-modal'));
  await page.keyboard.press('Escape');
  assert.ok(!(await shown(page, 'delete-modal')));
  await page.keyboard.press('Control+Shift+Backspace');
  assert.ok(await shown(page, 'delete-modal'));
  await page.$eval('#shortcuts-btn', (b) => b.click()); // under the overlay
  assert.ok(await shown(page, 'shortcuts-modal'));
  await page.keyboard.press('Escape'); // hides every open dialog
  assert.deepEqual([await shown(page, 'delete-modal'), await shown(page, 'shortcuts-modal')], [false, false]);

  // Ctrl+Backspace without Shift is left to the field: it deletes a word.
  await page.click('#trash-back');
  await page.waitForFunction(() => !document.getElementById('body-input').readOnly);
  await page.fill('#body-input', 'two words');
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.press('Control+Backspace');
  assert.equal(await value(page, '#body-input'), 'two ');
  assert.ok(!(await shown(page, 'delete-modal')));
  await page.close();
});

test('with no note open, ctrl+Delete opens nothing and its default is cancelled', async () => {
  const page = await env.open();
  await page.evaluate(() => {
    window.__prevented = null;
    window.addEventListener('keydown', (e) => (window.__prevented = e.defaultPrevented));
  });
  await page.keyboard.press('Control+Delete');
  assert.equal(await page.evaluate(() => window.__prevented), true);
  assert.ok(!(await shown(page, 'delete-modal')));
  await page.close();
});

test('Tab and Shift+Tab indent the body by two spaces; Enter in the title moves to the body', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'Title', 'ab')]);
  await page.click('.note-item');
  await page.click('#note-title-input');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'body-input');
  assert.equal(await value(page, '#note-title-input'), 'Title');
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await value(page, '#body-input'), 'a    b');
  assert.equal(await page.$eval('#body-input', (e) => e.selectionStart), 5);
  // The spaces are saved like typing (the list's snippet follows the store).
  await waitText(page, '.note-item-preview', 'a    b');
  await page.keyboard.type('!');
  await page.keyboard.press('Control+z');
  assert.equal(await value(page, '#body-input'), 'ab');
  await page.close();
});

test('right after Escape, Tab and Shift+Tab move the focus out of the title and the body', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'Title', 'ab')]);
  await page.click('.note-item');
  const focused = () => page.evaluate(() => document.activeElement.id);
  // [start, keys, where the focus goes]
  const table = [
    ['#body-input', ['Escape', 'Tab'], ''], // the last control: out of the page
    ['#body-input', ['Escape', 'Shift+Tab'], 'tag-input'],
    ['#note-title-input', ['Escape', 'Tab'], 'pin-btn'],
    ['#note-title-input', ['Escape', 'Escape', 'Shift+Tab'], 'shortcuts-btn'],
  ];
  for (const [start, keys, expected] of table) {
    await page.click(start);
    for (const k of keys) await page.keyboard.press(k);
    assert.equal(await focused(), expected, `${start} ${keys.join(', ')}`);
  }
  // Escape then another key: Tab indents again.
  await page.click('#body-input');
  await page.keyboard.press('Escape');
  await page.keyboard.press('End');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'body-input');
  assert.equal(await value(page, '#body-input'), 'ab  ');
  await page.close();
});

test('dialogs close on their buttons and the overlay, not on a click inside the box', async () => {
  const page = await env.open();
  await page.click('#shortcuts-btn');
  await page.click('#shortcuts-modal .modal h2');
  assert.ok(await shown(page, 'shortcuts-modal'));
  await page.click('#shortcuts-close');
  assert.ok(!(await shown(page, 'shortcuts-modal')));
  await page.click('#shortcuts-btn');
  await page.mouse.click(3, 3);
  assert.ok(!(await shown(page, 'shortcuts-modal')));
  const mods = await page.$$eval('.shortcut-row .mod', (els) => els.map((e) => e.textContent));
  assert.ok(mods.length > 0 && mods.every((m) => m === 'Ctrl'));
  assert.equal(await page.getAttribute('body', 'data-platform'), 'linux');
  await page.close();
});

test('on a Mac platform text the modifier cells read Cmd', async () => {
  const page = await env.open({
    init: [() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' })],
  });
  assert.equal(await page.getAttribute('body', 'data-platform'), 'darwin');
  const mods = await page.$$eval('.shortcut-row .mod', (els) => els.map((e) => e.textContent));
  assert.ok(mods.every((m) => m === 'Cmd'));
  await page.keyboard.press('Meta+n');
  await waitText(page, '#note-count', '1 note');
  await page.close();
});
