// The window opens the way the user left it: the first launch at 1100×720, then at the size it
// was given, maximised when it was left maximised (the test plays the window manager's part, as
// the display runs none), never larger than the screen, and at 1100×720 again when the kept state
// is damaged. The state is written once, when the program ends, owner-only, beside the notes; a
// store kept in memory remembers nothing.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  makeHome,
  startDirect,
  focusWindow,
  windowGeometry,
  xdotool,
  key,
  waitFor,
  screenshot,
  sleep,
} from './lib.js';

const run = promisify(execFile);
const wmState = (...args) => run('python3', [join(import.meta.dirname, 'wm-state.py'), ...args]);
const closeWindow = (win) => run('python3', [join(import.meta.dirname, 'close-window.py'), win]);
const SCREEN = { width: 1280, height: 800 }; // run.sh's Xvfb screen

// Every program a test started, ended after it even when the test failed midway.
const started = [];
afterEach(async () => {
  for (const direct of started.splice(0)) await direct.stop();
});

async function launch(home) {
  const direct = startDirect(home);
  started.push(direct);
  // This launch's own window (GTK names the process on it), not one a failed test left behind.
  const search = ['search', '--all', '--onlyvisible', '--pid', String(direct.child.pid), '--name', '^GRIVO Plim$'];
  const win = await waitFor(
    () => xdotool(...search).then((ids) => ids.split('\n')[0], () => null),
    30000,
    'the window',
  ).catch((error) => assert.fail(`${error.message}\n${direct.output.text}`));
  // The page's first frame, so that a screenshot shows it and the program is past its start.
  await sleep(1500);
  return { direct, win };
}

// Waits until the window has the size, and answers its geometry.
async function sizeBecomes(win, width, height, what) {
  let last;
  try {
    await waitFor(
      async () => {
        last = await windowGeometry(win);
        return last.width === width && last.height === height;
      },
      10000,
      what,
    );
  } catch {
    assert.fail(`${what}: the window is ${last.width}×${last.height}, not ${width}×${height}`);
  }
  return last;
}

async function leave(running, how) {
  await how(running);
  const exited = await Promise.race([running.direct.exited, sleep(15000).then(() => 'still running')]);
  assert.deepEqual(exited, { code: 0, signal: null }, running.direct.output.text);
  assert.deepEqual(running.direct.output.plimLines(), [], 'nothing logged');
}

const ctrlQ = async ({ win }) => {
  await focusWindow(win);
  await key('ctrl+q');
};
const sigterm = async ({ direct }) => direct.child.kill('SIGTERM');
const close = async ({ win }) => closeWindow(win);

const stateOf = (file) => JSON.parse(readFileSync(file, 'utf8'));
const maximizedAtoms = async (win) =>
  (await wmState('show', win)).stdout.split('\n').filter((a) => a.startsWith('_NET_WM_STATE_MAXIMIZED'));

test('the size and the maximised state are kept from one launch to the next', async () => {
  const home = makeHome('plim-winsize-');
  const file = join(home.dataDir, 'window.json');

  let running = await launch(home);
  await sizeBecomes(running.win, 1100, 720, 'first launch');
  await xdotool('windowsize', running.win, '900', '650');
  await sizeBecomes(running.win, 900, 650, 'resized');
  await sleep(300);
  assert.ok(!existsSync(file), 'nothing is written while the window is resized');
  await leave(running, ctrlQ);
  assert.deepEqual(stateOf(file), { width: 900, height: 650, maximized: false });
  assert.equal(statSync(file).mode & 0o777, 0o600);

  running = await launch(home);
  await sizeBecomes(running.win, 900, 650, 'second launch');
  await screenshot('window-size-remembered');
  await wmState('maximize', running.win, String(SCREEN.width), String(SCREEN.height));
  await sizeBecomes(running.win, SCREEN.width, SCREEN.height, 'maximised');
  await sleep(300);
  await screenshot('window-size-maximised');
  await leave(running, sigterm);
  assert.deepEqual(stateOf(file), { width: 900, height: 650, maximized: true }, 'the size to return to');

  running = await launch(home);
  // The window asks to be shown maximised, which a window manager honours; this display has none,
  // so it shows at the size it returns to.
  assert.deepEqual(await maximizedAtoms(running.win), [
    '_NET_WM_STATE_MAXIMIZED_VERT',
    '_NET_WM_STATE_MAXIMIZED_HORZ',
  ]);
  await sizeBecomes(running.win, 900, 650, 'third launch, maximised');
  await wmState('unmaximize', running.win, '900', '650');
  await sleep(300);
  await leave(running, close);
  assert.deepEqual(stateOf(file), { width: 900, height: 650, maximized: false }, 'unmaximised');
});

test('a kept size larger than the screen is fitted to it; a damaged state is ignored', async () => {
  const cases = [
    ['larger than the screen', '{"width": 3000, "height": 700, "maximized": false}', 1280, 700],
    ['larger both ways', '{"width": 4000, "height": 3000, "maximized": false}', 1280, 800],
    ['not JSON', '{"width": 900, "height"', 1100, 720],
    ['a negative size', '{"width": -900, "height": 600, "maximized": false}', 1100, 720],
    ['empty', '', 1100, 720],
  ];
  for (const [name, text, width, height] of cases) {
    const home = makeHome('plim-winsize-');
    mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(home.dataDir, 'window.json'), text);
    const running = await launch(home);
    await sizeBecomes(running.win, width, height, name);
    await leave(running, sigterm);
  }
});

test('with the notes kept in memory, the window remembers nothing', async () => {
  const home = makeHome('plim-winsize-memory-');
  mkdirSync(join(home.dataDir, '..'), { recursive: true });
  writeFileSync(home.dataDir, 'a file where the data folder should be');
  const running = await launch(home);
  await running.direct.output.waitFor('falling back to in-memory database');
  await sizeBecomes(running.win, 1100, 720, 'first launch');
  await xdotool('windowsize', running.win, '900', '650');
  await sizeBecomes(running.win, 900, 650, 'resized');
  await ctrlQ(running);
  const exited = await Promise.race([running.direct.exited, sleep(15000).then(() => 'still running')]);
  assert.deepEqual(exited, { code: 0, signal: null });
  const lines = running.direct.output.plimLines();
  assert.equal(lines.length, 2, lines.join('\n')); // the store's own two lines, nothing about the window
  assert.match(lines[1], /falling back to in-memory database$/);
  assert.equal(readFileSync(home.dataDir, 'utf8'), 'a file where the data folder should be');
});
