// The sync footer's words for each state and age of the last round, a held mass deletion and the
// parts of the folder a round skipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { footerText, withheldText, skippedText } from '../../page/sync.js';

const now = Date.UTC(2026, 11, 16, 12, 0, 0);
const min = 60000;

test('the footer names the state and how long ago the last round was', () => {
  const cases = [
    [{ state: 'off', folder: null }, ''],
    [{ state: 'idle', folder: null }, ''],
    [{ state: 'idle', folder: '/s', last_synced_at: null }, 'Not synced yet'],
    [{ state: 'idle', folder: '/s', last_synced_at: now - 59 * 1000 }, 'Synced just now'],
    [{ state: 'idle', folder: '/s', last_synced_at: now - 2 * min }, 'Synced 2 min ago'],
    [{ state: 'idle', folder: '/s', last_synced_at: now - 59 * min }, 'Synced 59 min ago'],
    [{ state: 'idle', folder: '/s', last_synced_at: now - 60 * min }, 'Synced 1 h ago'],
    [{ state: 'idle', folder: '/s', last_synced_at: now - 24 * 60 * min }, 'Synced 1 day ago'],
    [{ state: 'idle', folder: '/s', last_synced_at: now - 72 * 60 * min }, 'Synced 3 days ago'],
    [{ state: 'idle', folder: '/s', last_synced_at: now + 5 * min }, 'Synced just now'],
    [{ state: 'syncing', folder: '/s', last_synced_at: now }, 'Syncing…'],
    [{ state: 'error', folder: '/s', error: 'sync folder does not exist: /s' }, 'Sync failed: sync folder does not exist: /s'],
  ];
  for (const [status, text] of cases) assert.equal(footerText(status, now), text, JSON.stringify(status));
});

test('the footer tells how many notes another computer removed, and how much of the folder was skipped', () => {
  const on = { state: 'idle', folder: '/s', last_synced_at: now };
  const cases = [
    [{ ...on, withheld: 0, skipped: [] }, '', ''],
    [{ ...on, withheld: 1, skipped: ['a'] }, 'Another computer removed 1 note.', 'Sync skipped 1 item'],
    [{ ...on, withheld: 25, skipped: ['a', 'b'] }, 'Another computer removed 25 notes.', 'Sync skipped 2 items'],
    [{ state: 'off', folder: null, withheld: 0, skipped: ['a'] }, '', ''],
    [{ ...on }, '', ''],
  ];
  for (const [status, withheld, skipped] of cases) {
    assert.equal(withheldText(status), withheld, JSON.stringify(status));
    assert.equal(skippedText(status), skipped, JSON.stringify(status));
  }
});
