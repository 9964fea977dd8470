// Start-up of the real program: the database file on first run, recovery from a damaged file
// (two recoveries keep both backups), and the in-memory fallback when nothing can be created.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { App, makeHome, startDirect, waitFor, findWindow, focusWindow, key, sleep } from './lib.js';

// Runs the program without WebDriver until ready(output) holds, then ends it; answers its log
// lines.
async function startAndStop(home, ready) {
  const run = startDirect(home);
  try {
    await waitFor(() => ready(run.output.text), 15000, 'start-up');
  } finally {
    await run.stop();
  }
  return run.output.plimLines();
}

test('first run creates the database and logs nothing; Ctrl+Q quits', async () => {
  const home = makeHome('plim-first-');
  const db = join(home.dataDir, 'plim.db');
  const run = startDirect(home);
  try {
    await waitFor(() => existsSync(db), 15000, 'database file');
    const [window] = await findWindow('^GRIVO Plim$', 15000);
    await focusWindow(window);
    await key('ctrl+q');
    const exited = await Promise.race([run.exited, sleep(10000).then(() => null)]);
    assert.deepEqual(exited, { code: 0, signal: null });
  } finally {
    await run.stop();
  }
  assert.deepEqual(run.output.plimLines(), []);
  assert.ok(!existsSync(`${db}.bak`));
});

test('a damaged database is set aside, twice without losing the first backup', async () => {
  const home = makeHome('plim-damaged-');
  const db = join(home.dataDir, 'plim.db');
  mkdirSync(home.dataDir, { recursive: true });
  const first = randomBytes(8192);
  writeFileSync(db, first);

  const app = await App.start({ home });
  try {
    await app.output.waitFor('[plim] recreated fresh database');
    assert.deepEqual(app.output.plimLines(), [
      `[plim] failed to open database at ${db}: file is not a database`,
      `[plim] recreated fresh database (corrupt moved to ${db}.bak)`,
    ]);
    assert.deepEqual(await app.invoke('list_notes'), { ok: true, value: [] });
    const created = await app.invoke('create_note', {});
    assert.equal(created.ok, true);
  } finally {
    await app.close();
  }
  assert.deepEqual(readFileSync(`${db}.bak`), first);

  // The store is never closed, so its log files stay; a damaged file without them is the case
  // here (with them, SQLite would read the valid first page from the log).
  rmSync(`${db}-wal`, { force: true });
  rmSync(`${db}-shm`, { force: true });
  const second = randomBytes(4096);
  writeFileSync(db, second);
  const lines = await startAndStop(home, (log) => log.includes('[plim] recreated fresh database'));
  assert.equal(lines.length, 2);
  assert.equal(lines[1], `[plim] recreated fresh database (corrupt moved to ${db}.bak.1)`);
  assert.deepEqual(readFileSync(`${db}.bak`), first, 'the first backup is kept');
  assert.deepEqual(readFileSync(`${db}.bak.1`), second);
});

test('a data folder where nothing can be created falls back to a working in-memory store', async () => {
  const home = makeHome('plim-unwritable-');
  mkdirSync(join(home.home, 'data'), { recursive: true });
  writeFileSync(home.dataDir, 'a file where the data folder should be');
  const db = join(home.dataDir, 'plim.db');

  const app = await App.start({ home });
  try {
    await app.output.waitFor('falling back to in-memory database');
    const lines = app.output.plimLines();
    assert.equal(lines.length, 2, lines.join('\n'));
    assert.ok(lines[0].startsWith(`[plim] failed to open database at ${db}: `), lines[0]);
    assert.match(lines[1], /^\[plim\] recreate failed \(.+\); falling back to in-memory database$/);

    const { value: note } = await app.invoke('create_note', {});
    await app.invoke('update_note', { id: note.id, title: 'kept in memory', body: '', pinned: false });
    const listed = await app.invoke('list_notes');
    assert.deepEqual(listed.value.map((n) => n.title), ['kept in memory']);
  } finally {
    await app.close();
  }
  assert.equal(readFileSync(home.dataDir, 'utf8'), 'a file where the data folder should be');
});
