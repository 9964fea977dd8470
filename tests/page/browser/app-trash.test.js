// Browser mode with a stand-in host: the Trash's daily purge runs at start and then from one timer
// a day later, never taking the note on screen; the Trash's count follows it. The Trash's list is
// one tab stop whose entries the arrow keys go along, as the notes list is. Empty Trash deletes
// the notes its dialog counted. A note's history offers no restore once the note is in the Trash.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, withHost, hostNote, hostCalls, waitText, waitToast } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const DAY = 24 * 60 * 60 * 1000;

// A note in the host's shape, in the Trash since `days` days.
function trashed(id, title, days) {
  return { ...hostNote(id, title, `${title} body`), trashed_at: Date.now() - days * DAY };
}

test('the purge runs at start and once a day after, sparing the trashed note on screen', async () => {
  const context = await env.browser.newContext();
  await context.clock.install();
  const page = await env.open({
    init: withHost([hostNote('a', 'Alive'), trashed('old', 'Old', 31), trashed('shown', 'Shown', 29.5), trashed('new', 'New', 1)]),
    ready: null,
    context,
  });
  try {
    await page.waitForFunction(() => document.getElementById('trash-count').textContent === '2');
    assert.deepEqual(await hostCalls(page, 'purge_trash'), [{}]);

    // The note open a day later is the one that has passed 30 days meanwhile: it stays.
    await page.click('#trash-btn');
    await page.click('.trash-item[data-id="shown"]');
    await page.waitForFunction(() => document.getElementById('trash-bar').offsetParent !== null);
    await page.clock.runFor(DAY - 60000);
    assert.equal((await hostCalls(page, 'purge_trash')).length, 1, 'no purge before the day is out');
    await page.clock.runFor(60000);
    await page.waitForFunction(() => window.__host.calls.filter((c) => c.cmd === 'purge_trash').length === 2);
    assert.deepEqual((await hostCalls(page, 'purge_trash'))[1], { keep_id: 'shown' });
    assert.ok(await page.evaluate(() => window.__host.notes.has('shown')));

    // Left, it goes with the next day's purge; the count follows.
    await page.click('#trash-back');
    await page.clock.runFor(DAY);
    await page.waitForFunction(() => !window.__host.notes.has('shown'));
    await waitText(page, '#trash-count', '1');
    assert.equal((await hostCalls(page, 'purge_trash')).length, 3);
  } finally {
    await context.close();
  }
});

test('the Trash list is one tab stop: the arrow keys go along its entries and the stop follows the shown one', async () => {
  const page = await env.open({
    init: withHost([hostNote('a', 'Alive'), trashed('x', 'Xray', 1), trashed('y', 'Yankee', 2), trashed('z', 'Zulu', 3)]),
    ready: null,
  });
  try {
    await page.click('#trash-btn');
    await page.waitForFunction(() => document.querySelectorAll('#trash-list .trash-item').length === 3);
    const entries = () =>
      page.$$eval('#trash-list [role="option"]', (els) =>
        els.map((e) => [e.dataset.id, e.getAttribute('aria-selected'), e.tabIndex]));
    const focused = () => page.evaluate(() => document.activeElement.dataset.id ?? document.activeElement.id);
    assert.deepEqual(await entries(), [['x', 'false', 0], ['y', 'false', -1], ['z', 'false', -1]],
      'with none shown, the first entry is the stop');

    await page.focus('#empty-trash-btn');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'x', 'the list comes after the Trash\'s buttons');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement.dataset.id === 'x' && document.getElementById('note-title-input').value === 'Xray');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement.dataset.id === 'y');
    assert.deepEqual(await entries(), [['x', 'false', -1], ['y', 'true', 0], ['z', 'false', -1]]);
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement.classList.contains('trash-item')), true,
      'Tab leaves the list from the shown entry');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'y', 'and comes back to it');

    // A click moves the stop too, and a redrawn list (a search) keeps it on the shown entry.
    await page.click('.trash-item[data-id="z"]');
    assert.deepEqual(await entries(), [['x', 'false', -1], ['y', 'false', -1], ['z', 'true', 0]]);
    await page.fill('#search-input', 'zul');
    await page.waitForFunction(() => document.querySelectorAll('#trash-list .trash-item').length === 1);
    assert.deepEqual(await entries(), [['z', 'true', 0]]);
    await page.fill('#search-input', 'yank');
    await page.waitForFunction(() => document.querySelectorAll('#trash-list .trash-item').length === 1);
    assert.deepEqual(await entries(), [['y', 'false', 0]], 'the shown entry filtered out: the first is the stop');
  } finally {
    await page.close();
  }
});

test('Empty Trash deletes the notes its dialog counted, not one a sync round trashed meanwhile', async () => {
  const page = await env.open({
    init: withHost([hostNote('live', 'Live'), trashed('x', 'X', 2), trashed('y', 'Y', 1)]),
    ready: null,
  });
  await page.click('#trash-btn');
  await waitText(page, '#trash-count', '2');
  await page.click('#empty-trash-btn');
  await waitText(page, '#empty-trash-confirm', 'Delete 2 Notes');

  // While the dialog is open, another device's change moves the live note to the Trash.
  await page.evaluate(() => {
    window.__host.notes.get('live').trashed_at = Date.now();
  });
  await page.click('#empty-trash-confirm');
  await waitToast(page, 'Trash emptied: 2 notes deleted');
  assert.deepEqual(await hostCalls(page, 'empty_trash'), [{ ids: ['y', 'x'] }]);
  assert.deepEqual(await page.evaluate(() => [...window.__host.notes.keys()]), ['live']);
  await waitText(page, '#trash-count', '1');
  await page.close();
});

// The stand-in host's history: note 'a' has one earlier version; a restore of a trashed note is
// refused as the store refuses it.
function withHistory() {
  const host = window.__host;
  const then = Date.now() - 60 * 60 * 1000;
  host.commands.note_history = ({ id }) => (id === 'a' ? [{ revision: 1, saved_at: then, title: 'Alpha', size: 9 }] : []);
  host.commands.get_revision = ({ id, revision }) =>
    id === 'a' && revision === 1 ? { title: 'Alpha', body: 'earlier', tags: [], saved_at: then } : null;
  host.commands.restore_revision = ({ id }) => {
    if (host.notes.get(id)?.trashed_at !== undefined) throw 'The note is in the Trash: restore it first';
    return host.commands.update_note({ id, title: 'Alpha', body: 'earlier', pinned: false });
  };
  host.commands.checkpoint_history = () => false;
  host.commands.sync_seen = () => true;
}

test('the history of a note a sync round moved to the Trash offers no restore and says why', async () => {
  const page = await env.open({ init: [...withHost([hostNote('a', 'Alpha', 'now')]), withHistory], ready: null });
  await page.click('.note-item[data-id="a"]');
  await page.click('#history-btn');
  await page.click('.version-item');
  await page.waitForFunction(() => !document.getElementById('versions-restore').disabled);

  // Another device moved the note to the Trash: the page takes the round in and the note leaves
  // the list; the history still shows over the closed editor.
  await page.evaluate(() => {
    window.__host.notes.get('a').trashed_at = Date.now();
    window.__host.emit('plim://notes-changed', { round: 1, received: 1, conflicts: 0 });
  });
  await page.waitForFunction(() => window.__host.calls.some((c) => c.cmd === 'sync_seen'));
  await page.click('#versions-restore', { force: true });
  await waitToast(page, 'This note is no longer among your notes: restore it from the Trash first');
  assert.deepEqual(await hostCalls(page, 'restore_revision'), []);
  assert.equal(await page.evaluate(() => window.__host.notes.get('a').body), 'now');
  await page.close();
});
