// The sync footer's line for the notes sync cannot carry, and its tooltip naming each one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tooLargeText, tooLargeTitle } from '../../page/too_large.js';

const big = { id: 'a', title: 'Book', reason: 'its text is larger than 16 MiB' };
const blank = { id: 'b', title: '', reason: 'its text is larger than 16 MiB' };
const noId = { id: '', title: 'Lost', reason: 'its id is empty' };
const on = (tooLarge) => ({ state: 'idle', folder: '/s', too_large: tooLarge });

test('the footer counts the notes sync cannot carry, only while sync is on', () => {
  const cases = [
    [on([]), ''],
    [{ state: 'idle', folder: '/s' }, ''],
    [{ state: 'off', folder: null, too_large: [big] }, ''],
    [on([big]), '1 note is too large to sync'],
    [on([big, blank]), '2 notes are too large to sync'],
    [on([big, noId]), '2 notes cannot be synced'],
    [{ ...on([big]), state: 'error', error: 'x' }, '1 note is too large to sync'],
  ];
  for (const [status, text] of cases) assert.equal(tooLargeText(status), text, JSON.stringify(status));
});

test('its tooltip names each note with its reason', () => {
  assert.equal(
    tooLargeTitle(on([big, blank, noId])),
    'Book: its text is larger than 16 MiB\nUntitled: its text is larger than 16 MiB\nLost: its id is empty',
  );
  assert.equal(tooLargeTitle({ state: 'off', folder: null, too_large: [big] }), '');
});
