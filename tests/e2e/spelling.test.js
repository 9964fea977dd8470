// Spell checking as the user sees it: a word typed into the body that the dictionary lacks is
// underlined in red, a correctly spelled one is not. The window switches its checker on a moment
// after the page has loaded, so a note typed into right after start-up is checked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { App, makeHome, sleep, typeText } from './lib.js';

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

test('a misspelled word typed into a new note is underlined in red; correct words are not', async () => {
  const app = await App.start({ home: makeHome() });
  try {
    // [text typed into the body of a new note, whether it has misspelled words]
    const cases = [
      ['Every word here is right. ', false],
      ['Thiss sentense has mispelled wordz. ', true],
    ];
    await sleep(1500); // the checker comes on a second after the page has loaded
    for (const [text, misspelled] of cases) {
      await app.click('#new-note-btn');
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
