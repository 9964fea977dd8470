// Spell checking as the user sees it: a word typed into the body that the dictionary lacks is
// underlined in red, a correctly spelled one is not. The window switches its checker on at the
// first key or button the user presses in it, so the first words typed after start-up are checked
// whether that first press was a click or a key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { App, focusWindow, key, makeHome, sleep, typeText, waitFor } from './lib.js';

const run = promisify(execFile);

// Pixels of the element's box on screen that are clearly red (the underline's dots are dark red
// on the dark page: red well above green and blue).
async function redPixels(app, selector) {
  const [x, y, width, height] = await app.script(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round);',
    selector,
  );
  const origin = await app.pageOrigin();
  const { stdout } = await run(
    'import',
    ['-window', 'root', '-crop', `${width}x${height}+${origin.x + x}+${origin.y + y}`, '-depth', '8', 'txt:-'],
    { maxBuffer: 1 << 26 },
  );
  let red = 0;
  for (const line of stdout.split('\n').slice(1)) {
    const m = line.match(/\((\d+),(\d+),(\d+)/);
    if (m && Number(m[1]) > Number(m[2]) + 40 && Number(m[1]) > Number(m[3]) + 40) red++;
  }
  return red;
}

// The page takes clicks and keys once it has shown the list.
async function listShown(app) {
  const shown = "return performance.getEntriesByName('plim-sidebar-shown').length > 0";
  await waitFor(() => app.script(shown), 10000, 'the list to be shown');
}

// The page moves the focus to a new note's title once the store has answered.
async function titleFocused(app) {
  await waitFor(
    async () => (await app.script('return document.activeElement?.id')) === 'note-title-input',
    10000,
    "the new note's title to take the focus",
  );
}

test('a misspelled word typed into a new note is underlined in red; correct words are not', async () => {
  const app = await App.start({ home: makeHome() });
  try {
    // [text typed into the body of a new note, whether it has misspelled words]
    const cases = [
      ['Every word here is right. ', false],
      ['Thiss sentense has mispelled wordz. ', true],
    ];
    await listShown(app);
    for (const [text, misspelled] of cases) {
      await app.click('#new-note-btn');
      await titleFocused(app); // a new note focuses its title once the store has made it
      await app.click('#body-input');
      await typeText(text);
      await sleep(500);
      const red = await redPixels(app, '#body-input');
      assert.equal(red > 10, misspelled, `${red} red pixels under "${text}"`);
    }
  } finally {
    await app.close();
  }
});

test('a misspelled title typed after a key press as the first input is underlined in red', async () => {
  const app = await App.start({ home: makeHome() });
  try {
    await listShown(app);
    await focusWindow(await app.windowId());
    await key('ctrl+n'); // the first press the window receives
    await titleFocused(app);
    await typeText('Thiss sentense ');
    const underlined = async () => (await redPixels(app, '#note-title-input')) > 10;
    await waitFor(underlined, 5000, 'a red underline under the misspelled title');
  } finally {
    await app.close();
  }
});
