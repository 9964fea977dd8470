// Browser mode: tag chips and the tag field, counts and cursor position, preview and pin button.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, seed, note, sidebarRows, text, value, waitText, snap } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const chips = (page) => page.$$eval('#tags-display .tag-chip', (els) => els.map((e) => e.firstChild.textContent));

test('tags: Enter and comma add normalised tags once, × and Backspace remove, chips search', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'Plan', '', { ago: 5 }), note('b', 'Other', 'road-trip mention', { ago: 1 })]);
  await page.click('.note-item:has-text("Plan")');
  await page.click('#tag-input');
  await page.keyboard.type('  Road   Trip ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.tag-chip').length === 1);
  assert.deepEqual(await chips(page), ['road-trip']);
  assert.equal(await value(page, '#tag-input'), '');
  // The tag change renews the note's time: it goes to the top of the unsearched list.
  assert.deepEqual(await sidebarRows(page), ['Plan', 'Other']);
  await page.keyboard.type('road trip');
  await page.keyboard.press('Enter');
  await page.keyboard.type('beta,');
  await page.waitForFunction(() => document.querySelectorAll('.tag-chip').length === 2);
  assert.equal(await value(page, '#tag-input'), '');
  await page.keyboard.press('Enter'); // empty field: nothing
  assert.deepEqual(await chips(page), ['road-trip', 'beta']);
  assert.equal(await page.locator('.tag-chip button[data-tag]').first().getAttribute('title'), 'Remove tag');
  assert.equal(await page.locator('.tag-chip button[data-tag]').first().getAttribute('data-tag'), 'road-trip');

  // A chip's text searches; its × removes the tag and leaves the search alone.
  await page.click('.tag-chip:has-text("road-trip")', { position: { x: 4, y: 4 } });
  assert.equal(await value(page, '#search-input'), 'road-trip');
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length === 2);
  await page.click('.tag-chip:has-text("road-trip") button[data-tag]');
  await page.waitForFunction(() => document.querySelectorAll('.tag-chip').length === 1);
  assert.equal(await value(page, '#search-input'), 'road-trip');
  // Backspace in the empty field removes the last tag (the newest, in memory).
  await page.click('#tag-input');
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => document.querySelectorAll('.tag-chip').length === 0);
  await page.keyboard.press('Backspace');
  assert.deepEqual(await chips(page), []);
  await page.close();
});

test('a tag with quotes and markup is shown as text and kept in the attribute', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'T', '')]);
  await page.click('.note-item');
  await page.fill('#tag-input', '"><b>x</b>');
  await page.press('#tag-input', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('.tag-chip').length === 1);
  assert.equal(await page.locator('#tags-display b').count(), 0);
  assert.equal(await page.locator('.tag-chip button[data-tag]').getAttribute('data-tag'), '"><b>x</b>');
  assert.equal(await page.locator('.tag-badge').textContent(), '"><b>x</b>');
  await page.close();
});

test('counts follow the saved body; the cursor position follows the caret', async () => {
  const page = await env.open();
  const cases = [
    [' \n  \n', '0 words', '5 chars'],
    ['two\nwords', '2 words', '9 chars'],
    ['x', '1 word', '1 char'],
  ];
  await seed(page, cases.map(([body], i) => note(`c${i}`, `Case ${i}`, body, { ago: i })));
  for (const [i, [, words, chars]] of cases.entries()) {
    await page.click(`.note-item[data-id="c${i}"]`);
    assert.deepEqual([await text(page, '#word-count'), await text(page, '#char-count')], [words, chars]);
  }
  // Counts do not move while typing; they follow once the save is answered.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 5000);
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type(' more');
  assert.equal(await text(page, '#word-count'), '1 word');
  await page.clock.runFor(600);
  await waitText(page, '#word-count', '2 words');

  await page.fill('#body-input', 'ab\nc');
  await page.click('#body-input');
  await page.keyboard.press('Control+End');
  assert.equal(await text(page, '#cursor-pos'), '2:2');
  await page.keyboard.press('Control+Home');
  assert.equal(await text(page, '#cursor-pos'), '1:1');
  await page.close();
});

test('preview renders the unsaved text, follows the opened note, and the pin button pins', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'First', '# One', { ago: 1 }), note('b', 'Second', '**two**', { ago: 2 })]);
  await page.click('.note-item:has-text("First")');
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type(' and *more*');
  await page.click('#preview-toggle');
  await page.locator('#preview-area').waitFor({ state: 'visible' }); // the renderer loads on first use
  assert.ok(!(await page.locator('#body-input').isVisible()));
  assert.ok(await page.locator('#preview-toggle').evaluate((e) => e.classList.contains('active')));
  assert.match(await page.locator('#preview-area').innerHTML(), /<h1[^>]*>One and <em>more<\/em><\/h1>/);
  await snap(page, 'app-preview.png');
  await page.click('.note-item:has-text("Second")');
  assert.match(await page.locator('#preview-area').innerHTML(), /<strong>two<\/strong>/);
  await page.click('#preview-toggle');
  assert.ok(await page.locator('#body-input').isVisible());

  await page.click('#pin-btn');
  await waitText(page, '#toast', 'Note pinned');
  assert.equal(await text(page, '#pin-btn'), 'Unpin');
  assert.ok(await page.locator('#pin-btn').evaluate((e) => e.classList.contains('active')));
  assert.deepEqual(await sidebarRows(page), ['[Pinned]', 'Second', '[All notes]', 'First']);
  await page.click('#pin-btn');
  await waitText(page, '#toast', 'Note unpinned');
  assert.equal(await text(page, '#pin-btn'), 'Pin');
  await page.close();
});
