// Quitting while the store is still working: Ctrl+Q during a long import ends the program only
// after the import and the save queued behind it are in the store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { App, makeHome, PLIM_CLI, waitFor, focusWindow, key } from './lib.js';

const run = promisify(execFile);
const NOTES = 40000;

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};

test('Ctrl+Q while an import runs finishes it and the save sent after it before exiting', async () => {
  const home = makeHome('plim-quit-busy-');
  const app = await App.start({ home });
  try {
    const { value: note } = await app.invoke('create_note', {});
    // The page sends a large import, then a save, without waiting; the host reports the import's
    // progress while it works.
    await app.script(
      `const [count, id] = arguments;
       const notes = Array.from({ length: count }, (_, i) => ({ id: 'q-' + i, title: 'quit ' + i,
         body: 'words of a note that is imported while the program quits ' + i, tags: ['q'] }));
       const s = (window.__busy = { answered: [], inserted: 0 });
       window.plimHost.event.listen('plim://transfer-progress', ({ payload }) => {
         if (payload.total > 0) s.inserted = payload.done;
       });
       const invoke = (cmd, args) => window.plimHost.core.invoke(cmd, args).then(() => s.answered.push(cmd));
       invoke('import_notes_json', { payload: JSON.stringify({ version: 1, notes }) });
       invoke('update_note', { id, title: 'Last words', body: 'typed before quitting', pinned: false });`,
      NOTES,
      note.id,
    );
    await waitFor(async () => (await app.script('return window.__busy.inserted;')) > 0, 60000, 'import under way');
    const pids = app.programPids();
    await focusWindow(await app.windowId());
    const busy = await app.script('return window.__busy;');
    await key('ctrl+q');
    assert.deepEqual(busy.answered, [], 'the import was still running when Ctrl+Q was pressed');
    assert.ok(busy.inserted < NOTES);
    await waitFor(() => !pids.some(alive), 60000, 'program exited');
  } finally {
    await app.close();
  }

  const { stdout } = await run(PLIM_CLI, ['--db', join(home.dataDir, 'plim.db'), 'list_notes'], {
    maxBuffer: 1 << 28,
  });
  const notes = JSON.parse(stdout);
  assert.equal(notes.length, NOTES + 1);
  const saved = notes.find((n) => n.title === 'Last words');
  assert.equal(saved?.body, 'typed before quitting');
});
