// Browser mode: per-note undo and redo with real key events.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, seed, note, value } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const body = (page) => value(page, '#body-input');

// The page's clock, stopped: snapshot grouping then depends on the time the test lets pass, not on
// how fast the machine delivers the keys.
async function stopClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 5000);
}

test('the worked example: grouped snapshots, undo to the opening text, redo back', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'T', 'A')]);
  await stopClock(page);
  await page.click('.note-item');
  await page.keyboard.press('Control+z'); // nothing to undo yet
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type('x');
  await page.clock.runFor(300);
  await page.keyboard.type('y');
  await page.clock.runFor(200);
  await page.keyboard.type('z');
  const undone = [];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('Control+z');
    undone.push(await body(page));
  }
  assert.deepEqual(undone, ['Ax', 'A', 'A']);
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await body(page), 'Ax');
  await page.keyboard.press('Control+y');
  assert.equal(await body(page), 'Axyz');
  await page.keyboard.press('Control+Shift+Z');
  assert.equal(await body(page), 'Axyz'); // nothing left to redo
  await page.close();
});

test('undo saves at once; typing soon after an undo keeps redo, later typing drops it', async () => {
  const page = await env.open();
  await seed(page, [note('a', 'T', 'A'), note('b', 'Other', '', { ago: 5 })]);
  await stopClock(page);
  await page.click('.note-item:has-text("T")');
  await page.click('#body-input');
  await page.keyboard.press('End');
  await page.keyboard.type('1');
  await page.keyboard.press('Control+z');
  assert.equal(await body(page), 'A');
  await page.keyboard.type('2'); // within 800 ms of the undo: no snapshot
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await body(page), 'A1');
  await page.keyboard.press('Control+z');
  await page.clock.runFor(900);
  await page.keyboard.type('3');
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await body(page), 'A3');
  // The title is part of the same history.
  await page.clock.runFor(900);
  await page.click('#note-title-input');
  await page.keyboard.press('End');
  await page.keyboard.type('i');
  await page.clock.runFor(100);
  await page.keyboard.type('tle');
  // "i" came 800 ms after the last snapshot and took one; "tle" joined it.
  await page.keyboard.press('Control+z');
  assert.equal(await value(page, '#note-title-input'), 'Ti');
  await page.keyboard.press('Control+z');
  assert.equal(await value(page, '#note-title-input'), 'T');
  assert.equal(await body(page), 'A3');
  // Switching away and back restarts the history from the saved text.
  await page.clock.runFor(1000); // let the autosave run
  await page.click('.note-item:has-text("Other")');
  await page.click('.note-item[data-id="a"]');
  await page.keyboard.press('Control+z');
  assert.equal(await body(page), 'A3');
  await page.close();
});
