// Start-up of the real program: the database file on first run, recovery from a damaged file
// (two recoveries keep both backups), and the in-memory fallback when nothing can be created.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { App, makeHome, startDirect, waitFor, findWindow, focusWindow, key, sleep, screenshot } from './lib.js';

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

// The store falls back to memory, the window still runs (WebKit's own data kept in memory too when
// XDG_DATA_HOME is in the way), and the page says for as long as it runs that nothing is saved.
test('a data folder where nothing can be created: an in-memory store, a window and a notice', async () => {
  const cases = [
    {
      name: 'the folder is a file',
      blocked: (home) => home.dataDir,
    },
    {
      name: 'XDG_DATA_HOME names a file',
      blocked: (home) => home.env.XDG_DATA_HOME,
    },
  ];
  for (const c of cases) {
    const home = makeHome('plim-unwritable-');
    const blocker = c.blocked(home);
    mkdirSync(join(blocker, '..'), { recursive: true });
    writeFileSync(blocker, 'a file where a folder should be');
    const db = join(home.dataDir, 'plim.db');

    const app = await App.start({ home });
    try {
      await app.output.waitFor('falling back to in-memory database');
      const lines = app.output.plimLines();
      assert.equal(lines.length, 2, `${c.name}: ${lines.join('\n')}`);
      assert.ok(lines[0].startsWith(`[plim] failed to open database at ${db}: `), lines[0]);
      assert.match(lines[1], /^\[plim\] recreate failed \(.+\); falling back to in-memory database$/);

      const { value: note } = await app.invoke('create_note', {});
      await app.invoke('update_note', { id: note.id, title: 'kept in memory', body: '', pinned: false });
      const listed = await app.invoke('list_notes');
      assert.deepEqual(listed.value.map((n) => n.title), ['kept in memory'], c.name);

      const notice = await app.script(`const el = document.getElementById('host-notice');
        return el && { text: el.textContent, role: el.getAttribute('role'), height: el.getBoundingClientRect().height };`);
      assert.equal(
        notice?.text,
        `Notes are not being saved: the data folder ${home.dataDir} cannot be used (${blocker} is not a folder). ` +
          'Everything written now is lost when the program closes.',
        c.name,
      );
      assert.equal(notice.role, 'alert');
      assert.ok(notice.height > 0, 'the notice is on screen');
      await sleep(3000); // longer than any toast: the notice stays
      assert.ok(await app.script('return !!document.getElementById("host-notice");'));
      await screenshot(`startup-in-memory-${c.name.replace(/\W+/g, '-')}`);
    } finally {
      await app.close();
    }
    assert.equal(readFileSync(blocker, 'utf8'), 'a file where a folder should be');
  }
});
