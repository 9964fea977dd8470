// Browser mode: the sidebar's sections, count, snippets, times, search marking, tag badges and
// moving between notes with the arrow keys.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, seed, note, sidebarRows, text, value, waitText } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const search = async (page, q) => {
  await page.fill('#search-input', q);
  await page.waitForTimeout(50);
};

test('sections, entries and count follow the pins, times and search', async () => {
  const page = await env.open();
  await seed(page, [
    note('p', 'Pinned plan', '## Steps *one* `two` [link] ~x~ > q_', { pinned: true, ago: 300 }),
    note('n', 'Fish & chips', 'a'.repeat(100), { tags: ['food', 'uk'], ago: 61 }),
    note('m', '', '#*#*', { ago: 2 * 24 * 60 }),
    note('o', 'Old', 'b', { ago: 8 * 24 * 60 }),
  ]);
  assert.deepEqual(await sidebarRows(page), ['[Pinned]', 'Pinned plan', '[All notes]', 'Fish & chips', 'Untitled', 'Old']);
  assert.equal(await text(page, '#note-count'), '4 notes');
  const entries = await page.$$eval('.note-item', (els) =>
    els.map((e) => ({
      star: !!e.querySelector('.pin-icon'),
      badges: [...e.querySelectorAll('.tag-badge')].map((b) => b.textContent),
      snippet: e.querySelector('.note-item-preview')?.textContent ?? null,
      time: e.querySelector('.note-item-meta').textContent,
      tab: e.tabIndex,
    })),
  );
  assert.deepEqual(entries[0], { star: true, badges: [], snippet: ' Steps one two link x  q', time: '5h ago', tab: 0 });
  assert.deepEqual(entries[1].badges, ['food', 'uk']);
  assert.equal(entries[1].snippet, 'a'.repeat(70));
  assert.equal(entries[1].time, '1h ago');
  assert.equal(entries[2].snippet, null); // a body of Markdown marks only
  assert.equal(entries[2].time, '2d ago');
  assert.equal(entries[3].time, new Date(Date.now() - 8 * 864e5).toLocaleDateString());

  // Searching: no sections, results by time, matches marked literally, count of all notes.
  await search(page, 'a');
  assert.deepEqual(await sidebarRows(page), ['Fish & chips', 'Pinned plan']);
  const fish = await page.locator('.note-item-title', { hasText: 'Fish' }).innerHTML();
  assert.equal(fish, 'Fish &amp; chips');
  assert.equal(await page.locator('.note-item:has-text("Pinned plan") .pin-icon').count(), 1);
  assert.ok(await page.locator('#search-clear').isVisible());
  await search(page, '&');
  assert.equal(await page.locator('.note-item-title mark.search-highlight').innerHTML(), '&amp;');
  await search(page, '[link]');
  assert.deepEqual(await sidebarRows(page), ['Pinned plan']);
  assert.equal(await page.locator('.note-item-preview mark').count(), 0); // brackets left the snippet
  await search(page, 'nothing like it');
  assert.deepEqual(await sidebarRows(page), []);
  assert.ok(await page.locator('#no-results').isVisible());
  assert.equal(await text(page, '#note-count'), '4 notes');

  await page.click('#search-clear');
  assert.equal(await value(page, '#search-input'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
  assert.ok(!(await page.locator('#search-clear').isVisible()));
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length === 4);
  assert.ok(!(await page.locator('#no-results').isVisible()));
  await page.close();
});

test('only pinned notes give no "All notes" label; one note reads "1 note"; no notes hide no-results', async () => {
  const page = await env.open();
  await search(page, 'zzz');
  assert.ok(!(await page.locator('#no-results').isVisible()));
  await page.click('#search-clear');
  await seed(page, [note('p', 'Only', '', { pinned: true })]);
  assert.deepEqual(await sidebarRows(page), ['[Pinned]', 'Only']);
  assert.equal(await text(page, '#note-count'), '1 note');
  await search(page, 'zzz');
  assert.equal(await text(page, '#note-count'), '1 note');
  await page.close();
});

test('a tag badge opens its note and narrows the list to the tag', async () => {
  const page = await env.open();
  await seed(page, [
    note('a', 'First', '', { ago: 1 }),
    note('b', 'Trip notes', '', { tags: ['travel'], ago: 2 }),
    note('c', 'Travel budget', '', { ago: 3 }),
  ]);
  await page.click('.note-item:has-text("First")');
  await page.click('.tag-badge:has-text("travel")');
  assert.equal(await value(page, '#note-title-input'), 'Trip notes');
  assert.equal(await value(page, '#search-input'), 'travel');
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length === 2);
  assert.deepEqual(await sidebarRows(page), ['Trip notes', 'Travel budget']);
  assert.equal(await page.locator('.note-item.active').count(), 1);
  await page.close();
});

test('arrow keys move through the pinned-first order, without wrapping, outside text fields', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'A', '', { ago: 1 }), note('b', 'B', '', { pinned: true, ago: 9 }), note('c', 'C', '', { ago: 5 })]);
  await page.click('#note-count'); // focus on nothing in particular
  const order = [];
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) {
    await page.keyboard.press(key);
    order.push(await value(page, '#note-title-input'));
  }
  // With no note open ArrowDown opens the first of the pinned-first order.
  assert.deepEqual(order, ['B', 'A', 'C', 'C', 'A']);
  // From the search field the arrows still move; from the title, body and tag fields they do not.
  await page.click('#search-input');
  await page.keyboard.press('ArrowUp');
  assert.equal(await value(page, '#note-title-input'), 'B');
  for (const field of ['#note-title-input', '#body-input', '#tag-input']) {
    await page.click(field);
    await page.keyboard.press('ArrowDown');
    assert.equal(await value(page, '#note-title-input'), 'B', field);
  }
  // Enter on a focused entry opens it.
  await page.focus('.note-item:has-text("C")');
  await page.keyboard.press('Enter');
  assert.equal(await value(page, '#note-title-input'), 'C');
  await page.close();
});

test('many notes: the list fills as it scrolls and keeps its place across rebuilds', async () => {
  const page = await env.open();
  const many = Array.from({ length: 400 }, (_, i) => note(`n${i}`, `Note ${i}`, `body ${i}`, { ago: i }));
  await seed(page, many);
  assert.equal(await text(page, '#note-count'), '400 notes');
  const shown = () => page.locator('.note-item').count();
  assert.ok((await shown()) < 400);
  // Scrolling to the end brings every entry in, in order.
  for (let i = 0; i < 40 && (await shown()) < 400; i++) {
    await page.$eval('#notes-list', (l) => (l.scrollTop = l.scrollHeight));
    await page.waitForTimeout(20);
  }
  assert.equal(await shown(), 400);
  assert.equal(await page.locator('.note-item-title').last().textContent(), 'Note 399');
  // A rebuild (opening a note far down) keeps the scroll offset.
  await page.$eval('#notes-list', (l) => (l.scrollTop = 5000));
  await page.waitForTimeout(50);
  await page.$eval('.note-item[data-id="n100"]', (e) => e.click());
  await waitText(page, '.note-item.active .note-item-title', 'Note 100');
  assert.equal(await page.$eval('#notes-list', (l) => l.scrollTop), 5000);

  // A search over all of them fills the same way, newest first, and keeps its place too.
  await page.fill('#search-input', 'note');
  await page.waitForFunction(() => document.querySelectorAll('.list-section-label').length === 0);
  for (let i = 0; i < 40 && (await shown()) < 400; i++) {
    await page.$eval('#notes-list', (l) => (l.scrollTop = l.scrollHeight));
    await page.waitForTimeout(20);
  }
  const titles = await page.$$eval('.note-item-title', (els) => els.map((e) => e.textContent));
  assert.deepEqual(titles.map((t) => t.replace(/\s+/g, ' ')), many.map((n) => n.title));
  await page.$eval('#notes-list', (l) => (l.scrollTop = 5000));
  await page.waitForTimeout(50);
  await page.$eval('.note-item[data-id="n120"]', (e) => e.click());
  await waitText(page, '.note-item.active .note-item-title', 'Note 120');
  assert.equal(await page.$eval('#notes-list', (l) => l.scrollTop), 5000);
  await page.close();
});
