// Against a stand-in host that can fail or hold its answers: the page never drops typed text,
// undoes failed deletes and pin changes, keeps the sidebar on the newest search, and says
// "Saved" only once the store has answered.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, withHost, hostNote, hostCalls, sidebarRows, text, value, waitText } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const NOTES = [hostNote('a', 'Alpha', 'first', { ago: 1 }), hostNote('b', 'Beta', 'second', { ago: 2 })];
const openWithHost = () => env.open({ init: withHost(NOTES), ready: null });
const stored = (page, id) => page.evaluate((i) => window.__host.notes.get(i)?.body, id);
const release = (page, cmd) =>
  page.evaluate((c) => {
    const i = window.__host.parked.findIndex((p) => p.cmd === c);
    window.__host.parked.splice(i, 1)[0].release();
  }, cmd);

test('opening another note while a save is pending stores the text of the note being left', async () => {
  const page = await openWithHost();
  assert.equal(await value(page, '#note-title-input'), 'Alpha');
  // The page's clock stands still, so the autosave timer cannot be what stores the text.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 5000);
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type(' typed');
  await page.click('.note-item:has-text("Beta")');
  await page.waitForFunction(() => window.__host.notes.get('a').body === 'first typed');
  assert.equal(await value(page, '#body-input'), 'second');
  assert.equal(await text(page, '#save-text'), 'Saved');
  // Clicking the open note's entry while typing keeps the typed text on screen and in the store.
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await page.click('.note-item.active');
  assert.equal(await value(page, '#body-input'), 'second!');
  await page.waitForFunction(() => window.__host.notes.get('b').body === 'second!');
  await page.close();
});

test('a failed save is reported, keeps the leaving guard up, and is retried by the next change', async () => {
  const page = await openWithHost();
  await page.evaluate(() => (window.__host.fail.update_note = 'disk I/O error'));
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type('X');
  await waitText(page, '#toast', 'Failed to save note: disk I/O error');
  assert.equal(await text(page, '#save-text'), 'Saving…');
  // Leave for the other note: that save fails too, and the text must not be lost.
  await page.click('.note-item:has-text("Beta")');
  await page.waitForTimeout(50);
  const asks = () =>
    page.evaluate(() => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    });
  assert.equal(await asks(), true);
  await page.evaluate(() => delete window.__host.fail.update_note);
  await page.click('#body-input');
  await page.keyboard.type('Y');
  await page.waitForFunction(() => window.__host.notes.get('a').body === 'firstX');
  await page.waitForFunction(() => /Y/.test(window.__host.notes.get('b').body));
  await waitText(page, '#save-text', 'Saved');
  assert.equal(await asks(), false);
  await page.close();
});

test('a failed delete puts the note back and says so', async () => {
  const page = await openWithHost();
  await page.evaluate(() => (window.__host.fail.trash_note = 'database is locked'));
  await page.click('#delete-btn');
  await waitText(page, '#toast', 'Failed to delete note: database is locked');
  assert.deepEqual(await sidebarRows(page), ['Alpha', 'Beta']);
  assert.equal(await text(page, '#note-count'), '2 notes');
  assert.equal(await value(page, '#note-title-input'), 'Alpha');
  await page.close();
});

test('a failed pin change restores the flag and says so', async () => {
  const page = await openWithHost();
  await page.evaluate(() => (window.__host.fail.update_note = 'readonly database'));
  await page.click('#pin-btn');
  await waitText(page, '#toast', 'Failed to pin note: readonly database');
  assert.equal(await text(page, '#pin-btn'), 'Pin');
  assert.deepEqual(await sidebarRows(page), ['Alpha', 'Beta']);
  // The next save does not carry a pin that the store refused.
  await page.evaluate(() => delete window.__host.fail.update_note);
  await page.click('#body-input');
  await page.keyboard.type('z');
  await waitText(page, '#save-text', 'Saved');
  assert.equal(await page.evaluate(() => window.__host.notes.get('a').pinned), false);
  await page.close();
});

test('a pin change made while a save is under way sends the newer text, not the older copy', async () => {
  const page = await openWithHost();
  await page.evaluate(() => (window.__host.hold.update_note = true));
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type(' more');
  await page.waitForFunction(() => window.__host.parked.length === 1);
  await page.click('#pin-btn');
  await page.waitForFunction(() => window.__host.parked.length === 2);
  await release(page, 'update_note');
  await release(page, 'update_note');
  await waitText(page, '#toast', 'Note pinned');
  assert.equal(await stored(page, 'a'), 'first more');
  assert.equal(await page.evaluate(() => window.__host.notes.get('a').pinned), true);
  await page.close();
});

test('the sidebar shows the answer for the text in the field; answers for older texts are dropped', async () => {
  const page = await openWithHost();
  await page.evaluate(() => (window.__host.hold.search_note_ids = true));
  const marks = () => page.locator('.search-highlight').count();
  await page.click('#search-input');
  await page.keyboard.type('al');
  // One search at the store at a time: "a" is asked, "al" waits for it.
  await page.waitForFunction(() => window.__host.parked.length === 1);
  assert.deepEqual((await hostCalls(page, 'search_note_ids')).map((a) => a.query), ['a']);
  await release(page, 'search_note_ids');
  await page.waitForFunction(() => window.__host.parked.length === 1);
  assert.deepEqual((await hostCalls(page, 'search_note_ids')).map((a) => a.query), ['a', 'al']);
  assert.equal(await marks(), 0); // the answer for "a" was not shown
  await release(page, 'search_note_ids');
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length === 1);
  assert.deepEqual(await sidebarRows(page), ['Alpha']);
  assert.equal(await page.locator('.search-highlight').first().textContent(), 'Al');

  // Clearing the field while a search is under way shows every note; the late answer is dropped.
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => window.__host.parked.length === 1);
  await page.click('#search-clear');
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length === 2);
  await release(page, 'search_note_ids');
  await page.waitForTimeout(100);
  assert.deepEqual(await sidebarRows(page), ['Alpha', 'Beta']);
  assert.equal(await marks(), 0);
  await page.close();
});

test('the save shortcut says "Saved" once the store answers, and shows a failure instead', async () => {
  const page = await openWithHost();
  await page.evaluate(() => (window.__host.hold.update_note = true));
  await page.click('#body-input');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__host.parked.length === 1);
  await page.waitForTimeout(100);
  assert.notEqual(await text(page, '#toast'), 'Saved');
  await release(page, 'update_note');
  await waitText(page, '#toast', 'Saved');

  await page.evaluate(() => {
    window.__host.hold.update_note = false;
    window.__host.fail.update_note = 'disk full';
  });
  await page.keyboard.press('Control+s');
  await waitText(page, '#toast', 'Failed to save note: disk full');
  await page.close();
});

test('with no note open the save shortcut says "Saved" at once and calls nothing', async () => {
  const page = await env.open({ init: withHost([]), ready: null });
  await page.keyboard.press('Control+s');
  await waitText(page, '#toast', 'Saved');
  assert.deepEqual(await hostCalls(page, 'update_note'), []);
  await page.close();
});

test('a search asks the host for ids, lists the notes held by the page by time, and fetches those it lacks', async () => {
  const page = await env.open({
    init: withHost([
      hostNote('a', 'Alpha', 'first', { ago: 1 }),
      hostNote('p', 'Plan', 'pinned and old', { pinned: true, ago: 9 }),
      hostNote('b', 'Beta', 'second', { ago: 2 }),
    ]),
    ready: null,
  });
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length === 3);
  await page.fill('#search-input', 'a');
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length === 3 &&
    !document.querySelector('.list-section-label'));
  // Newest first, the pinned note among the others with its star.
  assert.deepEqual(await sidebarRows(page), ['Alpha', 'Beta', 'Plan']);
  assert.equal(await page.locator('.note-item:has-text("Plan") .pin-icon').count(), 1);
  assert.deepEqual(await hostCalls(page, 'search_notes'), []);

  // A note the store has and the page has not loaded yet: the page asks for whole notes.
  await page.evaluate(() => {
    const t = Date.now();
    window.__host.notes.set('g', { id: 'g', title: 'Gamma', body: '', tags: [], pinned: false, created_at: t, updated_at: t });
  });
  await page.fill('#search-input', 'am');
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length === 1);
  assert.deepEqual(await sidebarRows(page), ['Gamma']);
  assert.deepEqual((await hostCalls(page, 'search_notes')).map((a) => a.query), ['am']);
  assert.equal(await text(page, '#note-count'), '3 notes');
  await page.close();
});

test('a long search brings its matches in by windows of ids as the list scrolls', async () => {
  const many = Array.from({ length: 150 }, (_, i) => hostNote(`n${i}`, `Note ${i}`, 'x', { ago: i }));
  const page = await env.open({ init: withHost(many), ready: null });
  await page.waitForFunction(() => document.querySelectorAll('.note-item').length > 0);
  await page.fill('#search-input', 'note');
  await page.waitForFunction(() => window.__host.calls.some((c) => c.cmd === 'search_note_ids'));
  const shown = () => page.locator('.note-item').count();
  await page.waitForFunction(() => !document.querySelector('.list-section-label'));
  assert.ok((await shown()) < 150);
  // A note the page has not loaded turns up in a later window: the rest comes as whole notes.
  await page.evaluate(() => {
    const t = Date.now() - 140.5 * 60000;
    window.__host.notes.set('late', { id: 'late', title: 'Note late', body: '', tags: [], pinned: false, created_at: t, updated_at: t });
  });
  for (let i = 0; i < 40 && (await shown()) < 151; i++) {
    await page.$eval('#notes-list', (l) => (l.scrollTop = l.scrollHeight));
    await page.waitForTimeout(30);
  }
  const titles = await page.$$eval('.note-item-title', (els) => els.map((e) => e.textContent));
  const expected = many.map((n) => n.title);
  expected.splice(141, 0, 'Note late');
  assert.deepEqual(titles, expected);
  const windows = await hostCalls(page, 'search_note_ids');
  assert.ok(windows.length >= 2 && windows.every((a) => a.query === 'note' && a.limit > 0), JSON.stringify(windows));
  assert.deepEqual((await hostCalls(page, 'search_notes')).map((a) => a.query), ['note']);
  await page.close();
});

test('the list holds what the sidebar shows; a note\'s text is asked for when it opens', async () => {
  const page = await openWithHost();
  const listed = await hostCalls(page, 'begin_note_list');
  assert.ok(listed.length > 0 && listed.every((a) => a.previews === true), JSON.stringify(listed));
  assert.deepEqual(await hostCalls(page, 'get_note'), [{ id: 'a' }]);
  await page.click('.note-item:has-text("Beta")');
  await page.waitForFunction(() => document.getElementById('note-title-input').value === 'Beta');
  assert.equal(await value(page, '#body-input'), 'second');
  assert.deepEqual(await hostCalls(page, 'get_note'), [{ id: 'a' }, { id: 'b' }]);
  // A note made or copied here opens with the store's answer, asking nothing more.
  await page.click('#duplicate-btn');
  await waitText(page, '#toast', 'Note duplicated');
  assert.equal(await value(page, '#body-input'), 'second');
  await page.click('#new-note-btn');
  await page.waitForFunction(() => document.getElementById('note-title-input').value === '');
  assert.equal((await hostCalls(page, 'get_note')).length, 2);
  await page.close();
});

test('while a note\'s text is on its way the shown note keeps its typing; the newest open wins', async () => {
  const page = await env.open({
    init: withHost([...NOTES, hostNote('c', 'Gamma', 'third', { ago: 3 })]),
    ready: null,
  });
  await page.evaluate(() => (window.__host.hold.get_note = true));
  await page.click('.note-item:has-text("Beta")');
  await page.waitForFunction(() => window.__host.parked.length === 1);
  // Still Alpha on screen: what is typed now belongs to Alpha.
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type(' typed');
  await page.click('.note-item:has-text("Gamma")');
  await page.waitForFunction(() => window.__host.parked.length === 2);
  await release(page, 'get_note');
  await page.waitForTimeout(50);
  assert.equal(await value(page, '#note-title-input'), 'Alpha');
  await release(page, 'get_note');
  await page.waitForFunction(() => document.getElementById('note-title-input').value === 'Gamma');
  assert.equal(await value(page, '#body-input'), 'third');
  await page.waitForFunction(() => window.__host.notes.get('a').body === 'first typed');
  assert.equal(await page.locator('.note-item.active').getAttribute('data-id'), 'c');

  // Arrow keys pressed while a text is on its way each move one note on from the note coming.
  await page.evaluate(() => (window.__host.hold.get_note = true));
  await page.click('#note-count');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => window.__host.parked.length === 2);
  await release(page, 'get_note');
  await release(page, 'get_note');
  await page.waitForFunction(() => document.getElementById('note-title-input').value === 'Alpha');

  // A text that cannot be read leaves the shown note open and says so.
  await page.evaluate(() => {
    window.__host.hold.get_note = false;
    window.__host.fail.get_note = 'disk I/O error';
  });
  await page.click('.note-item:has-text("Beta")');
  await waitText(page, '#toast', 'Failed to open note: disk I/O error');
  assert.equal(await value(page, '#note-title-input'), 'Alpha');
  assert.equal(await page.locator('.note-item.active').getAttribute('data-id'), 'a');
  await page.close();
});

test('a short sync round leaves the footer as it was; a long one shows "Syncing…"', async () => {
  const page = await openWithHost();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  const emit = (state, last) =>
    page.evaluate(([s, l]) => window.__host.emit('plim://sync-status',
      { folder: '/s', state: s, last_synced_at: l === 'now' ? Date.now() : l, error: null, round: 0 }), [state, last]);
  const lastSync = await page.evaluate(() => Date.now() - 59000);
  await emit('idle', lastSync);
  await waitText(page, '#sync-state', 'Synced just now');
  await page.evaluate(() => {
    window.__footer = [];
    new MutationObserver(() => window.__footer.push(document.getElementById('sync-state').textContent))
      .observe(document.getElementById('sync-state'), { childList: true, characterData: true, subtree: true });
  });
  // The round starts a minute after the last one and ends within a few ms.
  await page.clock.runFor(2000);
  await emit('syncing', lastSync);
  await page.clock.runFor(100);
  await emit('idle', 'now');
  await page.clock.runFor(1000);
  assert.deepEqual(await page.evaluate(() => window.__footer), []);
  assert.equal(await text(page, '#sync-state'), 'Synced just now');
  // A round that takes longer says so once 700 ms have passed.
  await emit('syncing', 'now');
  await page.clock.runFor(800);
  assert.equal(await text(page, '#sync-state'), 'Syncing…');
  await page.close();
});
