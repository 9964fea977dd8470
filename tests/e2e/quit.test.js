// Leaving the program keeps the last edits: text typed just before each way out (Ctrl+Q, the
// menu's Quit, closing the window at once; SIGTERM, SIGINT, SIGHUP 300 ms later) is in the store
// afterwards, inside the page's 600 ms autosave delay. A page that never answers does not keep the program
// alive. The store is read with plim-cli.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import {
  App,
  PLIM_CLI,
  makeHome,
  startDirect,
  findWindow,
  focusWindow,
  windowGeometry,
  clickAt,
  typeText,
  key,
  sleep,
  waitFor,
  screenshot,
  isAlive,
} from './lib.js';

const run = promisify(execFile);
const home = makeHome('plim-quit-');
const dbPath = join(home.dataDir, 'plim.db');

async function cli(...args) {
  const { stdout } = await run(PLIM_CLI, ['--db', dbPath, ...args]);
  return JSON.parse(stdout);
}
const body = async () => (await cli('list_notes')).find((n) => n.title === 'Last words').body;

// Launches the program on one pinned note (which opens at start) and types into its body until
// the store shows a first letter: from then on the page is ready and typing reaches it.
async function launch() {
  const direct = startDirect(home);
  const [win] = await findWindow('^GRIVO Plim$', 20000);
  await focusWindow(win);
  const g = await windowGeometry(win);
  const before = await body();
  await waitFor(
    async () => {
      await clickAt(g.x + 700, g.y + 300);
      await typeText('.');
      await sleep(1000);
      return (await body()) !== before;
    },
    30000,
    'the page is ready',
  );
  await key('ctrl+End', win);
  return { direct, win };
}

async function waitExit(direct, timeoutMs = 15000) {
  return Promise.race([direct.exited, sleep(timeoutMs).then(() => 'still running')]);
}

test('text typed just before each way out is stored', async () => {
  const { id } = await cli('create_note');
  await cli('update_note', JSON.stringify({ id, title: 'Last words', body: '', pinned: true }));

  const ways = [
    ['ctrl+q', async () => key('ctrl+q')],
    [
      'menu quit',
      async ({ win }) => {
        const g = await windowGeometry(win);
        await clickAt(g.x + 40, g.y + 12); // the application menu
        await sleep(300);
        await screenshot('quit-menu-open');
        await key('Up'); // from the top entry to the last one, Quit
        await key('Return');
      },
    ],
    ['window close', async ({ win }) => run('python3', [join(import.meta.dirname, 'close-window.py'), win])],
    ...['SIGTERM', 'SIGINT', 'SIGHUP'].map((signal) => [
      signal,
      // A signal is not ordered with the window's input: the keys are given 300 ms to reach the
      // window, still well inside the page's autosave delay of 600 ms.
      async ({ direct }) => {
        await sleep(300);
        direct.child.kill(signal);
      },
    ]),
  ];
  for (const [name, leave] of ways) {
    const running = await launch();
    const word = ` ${name.replace(/\W/g, '')}!`;
    await typeText(word, running.win);
    await leave(running);
    const exited = await waitExit(running.direct);
    assert.deepEqual(exited, { code: 0, signal: null }, `${name}: ${running.direct.output.text}`);
    assert.ok((await body()).endsWith(word), `${name}: the store has ${JSON.stringify(await body())}`);
    assert.deepEqual(running.direct.output.plimLines(), [], name);
  }
});

// A page that never answers (a listener whose promise never settles, or a script that never ends)
// leaves the program to its deadline of a few seconds.
test('a page that does not answer does not keep the program alive', async () => {
  const cases = [
    [
      'a save that never settles',
      `window.__never = new Promise(() => {});
       plimHost.event.listen('plim://before-quit', () => window.__never);`,
    ],
    ['a page stuck in a loop', `setTimeout(() => { for (;;); }, 200);`],
  ];
  for (const [name, script] of cases) {
    const app = await App.start({ home: makeHome('plim-hung-') });
    try {
      const [pid] = app.programPids();
      await app.script(script);
      await sleep(500);
      process.kill(pid, 'SIGTERM');
      // Bounds a hang, with room for a loaded machine; the program's own deadline is 5 s.
      await waitFor(() => !isAlive(pid), 30000, `${name}: the program ends`);
      await app.output.waitFor("[plim] the page's last save was not confirmed", 5000);
    } finally {
      await app.close();
    }
  }
});
