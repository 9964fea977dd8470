// Browser mode: creating, autosaving, duplicating and deleting notes (to the Trash and for good), the meta line, the leaving
// guard, and the page as first loaded.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, seed, note, sidebarRows, text, value, waitText, waitToast, snap } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

test('first start in browser mode shows the empty state, 0 notes and the notice', async () => {
  const errors = [];
  const page = await env.open({ errors });
  assert.equal(await text(page, '#toast'), 'Running in browser mode (in-memory store)');
  assert.equal(await text(page, '#note-count'), '0 notes');
  assert.ok(await page.locator('#empty-state').isVisible());
  assert.ok(!(await page.locator('#note-editor').isVisible()));
  assert.ok(!(await page.locator('#no-results').isVisible()));
  assert.equal(await page.title(), 'GRIVO Plim');
  assert.deepEqual(errors, []);
  await page.close();
});

test('create, type, autosave after 600 ms with the indicator, and the note moves to the top', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'Older', 'x', { ago: 90 }), note('b', 'Newer', 'y', { ago: 5 })]);
  await page.click('#new-note-btn');
  await page.waitForFunction(() => document.activeElement?.id === 'note-title-input');
  assert.deepEqual(await sidebarRows(page), ['Untitled', 'Newer', 'Older']);
  assert.equal(await page.title(), 'GRIVO Plim');
  assert.equal(await value(page, '#note-title-input'), '');

  // With the page's clock stopped, the save runs exactly 600 ms after the last key.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 5000);
  await page.keyboard.type('Groceries');
  assert.equal(await text(page, '#save-text'), 'Saving…');
  assert.equal(await page.getAttribute('#save-dot', 'class'), 'saving');
  await page.clock.runFor(599);
  assert.equal(await text(page, '#save-text'), 'Saving…');
  assert.deepEqual(await sidebarRows(page), ['Untitled', 'Newer', 'Older']);
  await page.clock.runFor(1);
  await waitText(page, '#save-text', 'Saved');
  assert.equal(await page.getAttribute('#save-dot', 'class'), 'saved');
  assert.deepEqual(await sidebarRows(page), ['Groceries', 'Newer', 'Older']);
  assert.match(await text(page, '#note-meta'), /^[A-Z][a-z]{2} \d{1,2}, \d{4} · edited just now$/);

  // Editing an older note moves it to the top once saved.
  await page.click('.note-item:has-text("Older")');
  assert.equal(await value(page, '#body-input'), 'x');
  assert.equal(await page.title(), 'GRIVO Plim — Older');
  assert.match(await text(page, '#note-meta'), /edited 1h ago$/);
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type('yz');
  await page.clock.runFor(600);
  await waitText(page, '#save-text', 'Saved');
  assert.deepEqual(await sidebarRows(page), ['Older', 'Groceries', 'Newer']);
  assert.equal(await text(page, '#word-count'), '1 word');
  assert.equal(await text(page, '#char-count'), '3 chars');
  await page.close();
});

test('duplicate opens the copy; delete moves the note to the Trash and opens the neighbour; Delete Forever asks through the dialog', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'One', '', { ago: 1 }), note('b', 'Two', '', { ago: 2 }), note('c', 'Three', '', { ago: 3 })]);
  await page.click('.note-item:has-text("Two")');
  await page.click('#duplicate-btn');
  await waitText(page, '#toast', 'Note duplicated');
  assert.deepEqual(await sidebarRows(page), ['Two', 'One', 'Two', 'Three']);
  assert.equal(await text(page, '#note-count'), '4 notes');

  // Delete moves the open note to the Trash at once, without the dialog.
  await page.click('#delete-btn');
  await waitToast(page, 'Note moved to Trash');
  assert.ok(await page.locator('#delete-modal').evaluate((e) => e.classList.contains('hidden')));
  assert.equal(await text(page, '#note-count'), '3 notes');
  // The copy stood first in the working order: the note after it (One) opens.
  assert.equal(await value(page, '#note-title-input'), 'One');

  // Deleting the last of the working order opens the one before it; the only note, the empty state.
  await page.click('.note-item:has-text("Three")');
  await page.click('#delete-btn');
  await page.waitForFunction(() => document.getElementById('note-count').textContent === '2 notes');
  assert.equal(await value(page, '#note-title-input'), 'Two');
  for (const left of ['1 note', '0 notes']) {
    await page.click('#delete-btn');
    await waitText(page, '#note-count', left);
  }
  assert.ok(await page.locator('#empty-state').isVisible());
  assert.ok(!(await page.locator('#note-editor').isVisible()));
  await waitText(page, '#trash-count', '4');

  // Delete Forever of a note in the Trash asks first: Cancel, the overlay and Escape change
  // nothing; Delete removes it for good.
  await page.click('#trash-btn');
  await page.click('.trash-item:has-text("One")');
  await page.click('#trash-delete');
  await snap(page, 'app-delete-dialog.png');
  await page.click('#delete-cancel');
  await page.click('#trash-delete');
  await page.mouse.click(5, 5);
  assert.ok(await page.locator('#delete-modal').evaluate((e) => e.classList.contains('hidden')));
  await page.click('#trash-delete');
  await page.click('#delete-modal .modal', { position: { x: 5, y: 5 } });
  assert.ok(!(await page.locator('#delete-modal').evaluate((e) => e.classList.contains('hidden'))));
  await page.click('#delete-confirm');
  await waitText(page, '#toast', 'Note deleted');
  await waitText(page, '#trash-count', '3');
  assert.equal(await page.locator('.trash-item:has-text("One")').count(), 0);
  await page.close();
});

test('leaving right after typing asks to confirm; once saved it does not', async () => {
  const page = await env.open();
  await page.click('#empty-btn');
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 5000);
  await page.click('#body-input');
  await page.keyboard.type('draft');
  const asked = await page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(asked, true);
  await page.clock.runFor(600);
  await waitText(page, '#save-text', 'Saved');
  const askedAfter = await page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(askedAfter, false);
  await page.close();
});
