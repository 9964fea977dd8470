// A notes file that is there but cannot be opened now (held by another program, unreadable to
// the user, on a read-only medium) is not damaged: the real program moves nothing, tells the user
// in a dialog naming the file and SQLite's text, and exits with status 1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  PLIM_BIN, PLIM_CLI, makeHome, startDirect, findWindow, focusWindow, key, screenshot, sleep,
} from './lib.js';

// Another program holding the file with an exclusive lock until its standard input closes.
function holdLock(db) {
  const script = [
    'import sqlite3, sys',
    'c = sqlite3.connect(sys.argv[1], isolation_level=None)',
    'c.execute("PRAGMA locking_mode=EXCLUSIVE")',
    'c.execute("BEGIN EXCLUSIVE")',
    'print("locked", flush=True)',
    'sys.stdin.read()',
  ].join('\n');
  const child = spawn('python3', ['-c', script, db], { stdio: ['pipe', 'pipe', 'inherit'] });
  const locked = new Promise((resolve) => child.stdout.on('data', resolve));
  return { locked, release: () => child.stdin.end() };
}

// Everything in the data folder, bytes included: what must stay as it was.
function snapshot(dir) {
  return readdirSync(dir)
    .sort()
    .map((name) => [name, readFileSync(join(dir, name)).toString('base64')]);
}

const cases = [
  {
    name: 'held by another program with an exclusive lock',
    error: 'database is locked',
    prepare(home, db) {
      const lock = holdLock(db);
      return { ready: lock.locked, done: lock.release };
    },
  },
  {
    name: 'unreadable to the user (owned by root, mode 0600, folder writable by all)',
    error: 'unable to open database file',
    prepare(home, db) {
      chmodSync(db, 0o600);
      for (const dir of [home.home, join(home.home, 'data')]) chmodSync(dir, 0o755);
      // Writable by all: moving the file aside would succeed, so only the program's rule stops it.
      chmodSync(home.dataDir, 0o777);
      // The display's cookie, readable by the other user.
      const cookie = join(home.home, 'Xauthority');
      copyFileSync(process.env.XAUTHORITY, cookie);
      chmodSync(cookie, 0o644);
      home.env.XAUTHORITY = cookie;
      return {
        bin: 'setpriv',
        args: ['--reuid=nobody', '--regid=nogroup', '--clear-groups', PLIM_BIN],
      };
    },
  },
  {
    name: 'on a read-only medium',
    error: 'unable to open database file',
    prepare(home) {
      return {
        bin: 'unshare',
        args: ['-m', 'sh', '-c', 'mount --bind -o ro "$0" "$0" && exec "$1"', home.dataDir, PLIM_BIN],
      };
    },
  },
];

for (const c of cases) {
  test(`a notes file ${c.name} is left untouched and reported`, async () => {
    const home = makeHome('plim-unopenable-');
    const db = join(home.dataDir, 'plim.db');
    execFileSync(PLIM_CLI, ['--db', db, 'create_note'], { env: home.env });
    const how = c.prepare(home, db);
    await how.ready;
    const before = snapshot(home.dataDir);

    const run = how.bin ? startDirect(home, how.args, how.bin) : startDirect(home);
    try {
      // The busy wait comes first for the lock: a few seconds.
      const [dialog] = await findWindow('^GRIVO Plim$', 20000);
      await sleep(300);
      await screenshot(`unopenable-${cases.indexOf(c)}`);
      const line = `[plim] cannot open database at ${db}: ${c.error}; the file was left untouched`;
      assert.ok(run.output.plimLines().includes(line), run.output.text);
      await focusWindow(dialog);
      await key('Return', dialog);
      const exited = await Promise.race([run.exited, sleep(10000).then(() => null)]);
      assert.deepEqual(exited, { code: 1, signal: null });
    } finally {
      how.done?.();
      await run.stop();
    }
    assert.deepEqual(snapshot(home.dataDir), before, 'nothing in the data folder changed');
  });
}
