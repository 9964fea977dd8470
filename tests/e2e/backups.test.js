// Backups of the real program's store: one taken at start-up, consistent copies while the window
// writes, and "Restore from Backup…" from the menu bringing back a deleted note.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { App, PLIM_CLI, makeHome, waitFor, clickAt, sleep, screenshot } from './lib.js';

const home = makeHome('plim-backups-');
const db = join(home.dataDir, 'plim.db');
const folder = join(home.dataDir, 'backups');
let app;

after(async () => {
  await app?.close();
});

const backups = () => (existsSync(folder) ? readdirSync(folder).filter((n) => /^plim-.*\.db$/.test(n)).sort() : []);

// quick_check and the note count of a backup, read by another program.
function inspect(file) {
  const out = execFileSync('python3', ['-c', [
    'import sqlite3, sys',
    'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)',
    'print(c.execute("PRAGMA quick_check").fetchone()[0], c.execute("SELECT count(*) FROM notes").fetchone()[0])',
  ].join('\n'), file]).toString().trim().split(' ');
  return { check: out[0], notes: Number(out[1]) };
}

const batch = (n, title) => JSON.stringify(Array.from({ length: n }, () => ({ title, body: 'b' })));
const text = (sel) => app.script('return document.querySelector(arguments[0]).textContent;', sel);

test('the first start makes a checked, private backup', async () => {
  app = await App.start({ home });
  await app.waitForPage();
  await waitFor(() => backups().length === 1, 15000, 'start-up backup');
  const [first] = backups();
  assert.deepEqual(inspect(join(folder, first)), { check: 'ok', notes: 0 });
  assert.equal(statSync(join(folder, first)).mode & 0o777, 0o600);
  assert.equal(statSync(folder).mode & 0o777, 0o700);
});

test('backups taken while the window writes are consistent copies', async () => {
  // The page imports ten notes per call, one transaction each, as fast as it can, while
  // plim-cli copies the store again and again.
  await app.script(`window.__writing = true; window.__batches = 0;
    (async () => {
      while (window.__writing) {
        await window.plimHost.core.invoke('import_notes_json', { payload: arguments[0] });
        window.__batches++;
      }
    })();`, batch(10, 'w'));
  const made = [];
  for (let i = 0; i < 6; i++) {
    await waitFor(async () => (await app.script('return window.__batches;')) > i * 3, 20000, 'writes');
    made.push(execFileSync(PLIM_CLI, ['--db', db, 'backup', join(home.home, `copy-${i}.db`)], { env: home.env }).toString().trim());
  }
  await app.script('window.__writing = false;');
  const counts = made.map((file) => inspect(file));
  for (const c of counts) {
    assert.equal(c.check, 'ok');
    assert.equal(c.notes % 10, 0, `a copy holds whole imports only: ${c.notes}`);
  }
  assert.ok(counts.at(-1).notes > counts[0].notes, 'the writes went on during the copies');
});

test('Restore from Backup… lists backups by date and brings back a deleted note', async () => {
  await app.invoke('import_notes_json', { payload: batch(1, 'Precious') });
  const before = (await app.invoke('list_notes')).value;
  const precious = before.find((n) => n.title === 'Precious');
  // The delete takes a backup first (the last one is older than ten minutes? not here: make one).
  execFileSync(PLIM_CLI, ['--db', db, 'backup'], { env: home.env });
  await sleep(1100); // a later second, so the restore's own backup sorts after it
  assert.equal((await app.invoke('delete_note', { id: precious.id })).value, true);

  await clickAt(40, 12); // the "GRIVO Plim" menu
  await sleep(400);
  await screenshot('backups-menu');
  await clickAt(80, 74); // "Restore from Backup…", below "Check for Updates…"
  await waitFor(async () => (await app.script('return !document.getElementById("restore-modal").classList.contains("hidden");')), 10000, 'restore dialog');
  const rows = await app.script(`return [...document.querySelectorAll('.restore-item')].map((b) =>
    [b.querySelector('.restore-date').textContent, b.querySelector('.restore-count').textContent]);`);
  assert.ok(rows.length >= 2, JSON.stringify(rows));
  assert.equal(rows[0][1], `${before.length} notes`, 'newest first: the copy with the note');
  await app.screenshot('backups-dialog');

  await app.click('.restore-item');
  await app.click('#restore-confirm');
  assert.match(await text('#restore-msg'), /^Replace all your notes with the backup of .* \(\d+ notes\)\?/);
  await app.screenshot('backups-confirm');
  await app.click('#restore-confirm');

  // The page reloads on the restored store.
  await waitFor(async () => {
    try {
      const titles = await app.script(
        'return [...document.querySelectorAll(".note-item-title, .note-title")].map((e) => e.textContent);');
      return titles.includes('Precious');
    } catch {
      return false;
    }
  }, 15000, 'the restored note in the list');
  const after = (await app.invoke('list_notes')).value;
  assert.equal(after.length, before.length);
  assert.ok(after.some((n) => n.id === precious.id));
  // The store as it was just before is a backup too.
  const newest = backups().at(-1);
  assert.equal(inspect(join(folder, newest)).notes, before.length - 1);
});
