// axe-core in the real window: injected through WebDriver into the page the program shows, it
// finds no serious or critical violation among the notes, in a dialog, in a note's history and in
// the Trash. Text contrast is left to the browser-mode test of the high-contrast variant: the
// page's own colours are kept on purpose.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { App, PLIM_CLI, makeHome, waitFor } from './lib.js';
import { AXE_SOURCE, axeRunScript, severe, countByImpact, describe } from '../page/browser/axe.js';

const run = promisify(execFile);
const home = makeHome('plim-a11y-');
const dbPath = join(home.dataDir, 'plim.db');
let app;

const seedNotes = [
  { id: 'plan', title: 'Plan', body: '# Plan\n\nShip the draft.', tags: ['work'], pinned: true, created_at: 1000, updated_at: 5000 },
  { id: 'shop', title: 'Groceries', body: 'Milk, eggs', tags: ['home'], created_at: 1000, updated_at: 4000 },
  { id: 'old', title: 'Old idea', body: 'Thrown away', created_at: 1000, updated_at: 3000 },
];

async function cli(cmd, args) {
  const { stdout } = await run(PLIM_CLI, ['--db', dbPath, cmd, JSON.stringify(args)], { env: home.env });
  return JSON.parse(stdout);
}

const js = (body, ...args) => app.script(body, ...args);
const wait = (what, condition) => waitFor(condition, 15000, what);
const shown = (id) => wait(`#${id} shown`, () => js('return !document.getElementById(arguments[0]).classList.contains("hidden");', id));
const press = (id) => js('document.getElementById(arguments[0]).click();', id);
const escape = () => js('document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');

// axe's violations in the page as it is now, text contrast aside.
function violations() {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (function () { ${axeRunScript({ 'color-contrast': false })} })().then(done, (e) => done([{ id: 'axe-error', impact: 'critical', help: String(e), nodes: [{ target: 'document' }] }]));`,
  );
}

before(async () => {
  await cli('import_notes_json', { payload: JSON.stringify({ version: 1, notes: seedNotes }) });
  await cli('update_note', { id: 'plan', title: 'Plan', body: '# Plan\n\nShip the first draft on Friday.', pinned: true });
  await cli('checkpoint_history', { id: 'plan' });
  await cli('trash_note', { id: 'old' });
  app = await App.start({ home });
  await wait('notes listed', () => js('return document.getElementById("note-count").textContent === "2 notes";'));
  await wait('Plan open', () => js('return document.getElementById("note-title-input").value === "Plan";'));
  await js(`${AXE_SOURCE}\n;return typeof window.axe;`);
});

after(async () => {
  await app?.close();
});

test('no serious or critical violation among the notes, in a dialog, the history and the Trash', async (t) => {
  const check = async (name) => {
    const found = await violations();
    t.diagnostic(`${name}: ${JSON.stringify(countByImpact(found))}`);
    assert.equal(describe(severe(found)), '', `in the state "${name}"`);
  };
  assert.equal(await js('return typeof window.axe;'), 'object', 'axe-core runs in the page');
  await check('notes');

  await press('shortcuts-btn');
  await shown('shortcuts-modal');
  await check('shortcuts dialog');
  await escape();
  await wait('dialog closed', () => js('return document.getElementById("shortcuts-modal").classList.contains("hidden");'));

  await press('history-btn');
  await shown('versions-view');
  await wait('history read', () => js('return document.getElementById("versions-caption").textContent !== "Reading the history…";'));
  await check('history');
  await escape();
  await wait('history closed', () => js('return document.getElementById("versions-view").classList.contains("hidden");'));

  await press('trash-btn');
  await wait('the Trash listed', () => js('return document.querySelector(".trash-item") !== null;'));
  await js('document.querySelector(".trash-item").click();');
  await wait('trashed note shown', () => js('return document.getElementById("note-editor").classList.contains("read-only");'));
  await check('trash');
  await press('trash-delete');
  await shown('delete-modal');
  await check('delete forever dialog');
});
