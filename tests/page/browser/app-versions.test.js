// Browser mode with a stand-in host: the open note's history view follows a sync round that
// changes the note (its versions read again, the chosen version kept and compared with the new
// text) and stays as it is through a round that leaves the note alone.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, withHost, hostNote } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

// The stand-in host keeps versions of note a in window.__host.versions (newest first) and takes
// part in sync rounds: round(changes) applies them to its notes, keeps the text a round replaces
// as a version, as the store does, and sends the round's notes-changed event.
function withSync() {
  const host = window.__host;
  const c = host.commands;
  const saved = Date.now() - 60 * 60 * 1000;
  host.versions = [
    { revision: 2, saved_at: saved, title: 'Plan', size: 12, body: 'one\ntwo' },
    { revision: 1, saved_at: saved - 60000, title: 'Plan', size: 8, body: 'one' },
  ];
  host.rounds = 0;
  c.note_history = ({ id }) => (id === 'a' ? host.versions.map(({ body, ...v }) => v) : []);
  c.get_revision = ({ id, revision }) => {
    const v = id === 'a' ? host.versions.find((x) => x.revision === revision) : undefined;
    return v ? { title: v.title, body: v.body, tags: [], saved_at: v.saved_at } : null;
  };
  c.sync_status = () => ({ folder: '/shared', state: 'idle', last_synced_at: Date.now(), error: null, round: host.rounds });
  c.sync_seen = () => true;
  host.round = (changes) => {
    for (const [id, body] of Object.entries(changes)) {
      const n = host.notes.get(id);
      if (id === 'a') {
        const revision = host.versions[0].revision + 1;
        host.versions.unshift({ revision, saved_at: Date.now(), title: n.title, size: n.body.length, body: n.body });
      }
      Object.assign(n, { body, updated_at: Date.now() });
    }
    host.rounds += 1;
    host.emit('plim://notes-changed', { round: host.rounds, received: Object.keys(changes).length, conflicts: 0 });
  };
}

const view = (page) =>
  page.evaluate(() => ({
    entries: [...document.querySelectorAll('#versions-list .version-item')].map((b) => [
      Number(b.dataset.revision),
      b.classList.contains('selected'),
      b.tabIndex,
    ]),
    focused: Number(document.activeElement?.dataset?.revision ?? -1),
    caption: document.getElementById('versions-caption').textContent,
    diff: [...document.querySelectorAll('#versions-diff .diff-line')].map((row) => row.textContent),
  }));

test('a round that changes the open note reads its history again and keeps the chosen version', async () => {
  const page = await env.open({
    init: [...withHost([hostNote('a', 'Plan', 'one\ntwo\nthree'), hostNote('b', 'Other', 'x', { ago: 5 })]), withSync],
    ready: null,
  });
  try {
    await page.waitForFunction(() => document.getElementById('body-input').value === 'one\ntwo\nthree');
    await page.click('#history-btn');
    await page.waitForSelector('.version-item');
    await page.click('.version-item[data-revision="1"]');
    await page.waitForFunction(() => document.querySelectorAll('#versions-diff .diff-line').length > 0);
    const before = await view(page);
    assert.deepEqual(before.entries, [[2, false, -1], [1, true, 0]]);
    assert.deepEqual(before.diff, [' one', '\u2212two', '\u2212three']);

    // Another note changes: the view is not drawn again.
    await page.evaluate(() => {
      for (const b of document.querySelectorAll('.version-item')) b.dataset.mark = 'kept';
    });
    const historyReads = () => page.evaluate(() => window.__host.calls.filter((c) => c.cmd === 'note_history').length);
    const reads = await historyReads();
    await page.evaluate(() => window.__host.round({ b: 'y' }));
    await page.waitForFunction(() => window.__host.calls.filter((c) => c.cmd === 'sync_seen').length === 1);
    assert.equal(await historyReads(), reads + 1, 'the history is asked once');
    assert.deepEqual(await view(page), before);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.version-item[data-mark="kept"]').length), 2);

    // The open note changes: the text it had is the newest version, the chosen one stays chosen
    // with the keyboard on it, and the difference is against the text the round brought.
    await page.evaluate(() => window.__host.round({ a: 'one\nfour' }));
    await page.waitForFunction(() => document.querySelectorAll('.version-item').length === 3);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#versions-diff .diff-line')].some((r) => r.textContent.endsWith('four')));
    const after = await view(page);
    assert.equal(await page.evaluate(() => document.getElementById('body-input').value), 'one\nfour');
    assert.deepEqual(after.entries, [[3, false, -1], [2, false, -1], [1, true, 0]]);
    assert.equal(after.focused, 1);
    assert.deepEqual(after.diff, [' one', '\u2212four']);
    assert.match(after.caption, /\+0 \u22121 line against the current text/);
  } finally {
    await page.close();
  }
});
