// Browser mode with a stand-in host: axe-core finds no serious or critical violation in the page's
// main states (notes, a dialog, the toast, the Trash, a note's history), in the page's own colours
// and in its high-contrast variant, where text contrast reaches WCAG AA as well.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, withHost, hostNote, snap } from './app-helpers.js';
import { AXE_SOURCE, axeRunScript, severe, countByImpact, describe } from './axe.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const HOUR = 60 * 60 * 1000;

const NOTES = [
  hostNote('a', 'Plan', '# Plan\n\nShip the **first** draft on Friday.', { tags: ['work', 'q3'], pinned: true }),
  hostNote('b', 'Groceries', 'Milk, eggs, bread', { tags: ['home'], ago: 30 }),
  hostNote('c', '', 'A note without a title', { ago: 90 }),
  { ...hostNote('t', 'Old idea', 'Thrown away'), trashed_at: Date.now() - 2 * HOUR },
];

// The stand-in host keeps two earlier versions of note a.
function withVersions() {
  const c = window.__host.commands;
  const saved = Date.now() - 3 * 60 * 60 * 1000;
  c.note_history = ({ id }) =>
    id === 'a'
      ? [
          { revision: 2, saved_at: saved, title: 'Plan', size: 48 },
          { revision: 1, saved_at: saved - 60000, title: 'Plan', size: 20 },
        ]
      : [];
  c.get_revision = ({ revision }) => ({ title: 'Plan', body: `# Plan\n\nDraft ${revision}`, tags: ['work'], saved_at: saved });
  c.clear_history = () => 0;
}

async function openPage(contextOptions) {
  const context = await env.browser.newContext({ reducedMotion: 'reduce', ...contextOptions });
  const page = await env.open({ init: [...withHost(NOTES), withVersions], ready: null, context });
  await page.waitForFunction(() => document.getElementById('note-title-input').value === 'Plan');
  await page.evaluate(`${AXE_SOURCE}\n;void 0`);
  return { page, context };
}

const shown = (page, id) =>
  page.waitForFunction((i) => !document.getElementById(i).classList.contains('hidden'), id);

// Takes the page through its states, calling check(name) in each.
async function walk(page, check) {
  await check('notes');

  await page.click('#shortcuts-btn');
  await shown(page, 'shortcuts-modal');
  await check('shortcuts dialog');
  await page.keyboard.press('Escape');

  await page.click('#history-btn');
  await page.waitForSelector('.version-item');
  await page.click('.version-item');
  await page.waitForSelector('#versions-diff .diff-add, #versions-diff .diff-del');
  await check('history');
  await page.click('#versions-clear');
  await shown(page, 'clear-history-modal');
  await check('clear history dialog');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('versions-view').classList.contains('hidden'));

  await page.click('#delete-btn');
  await page.waitForSelector('#toast.show .toast-action');
  await check('toast with Undo');

  await page.click('#trash-btn');
  await page.click('.trash-item[data-id="t"]');
  await page.waitForFunction(() => document.getElementById('note-editor').classList.contains('read-only'));
  await check('trash');
  await page.click('#trash-delete');
  await shown(page, 'delete-modal');
  await check('delete forever dialog');
  await page.keyboard.press('Escape');
  await page.click('#empty-trash-btn');
  await shown(page, 'empty-trash-modal');
  await check('empty trash dialog');
  await page.keyboard.press('Escape');
}

test("the page's own colours: no serious or critical violation in any state", async (t) => {
  const { page, context } = await openPage({});
  try {
    const all = [];
    await walk(page, async (name) => {
      const found = await page.evaluate(new Function(axeRunScript({ 'color-contrast': false })));
      all.push(...found);
      t.diagnostic(`${name}: ${JSON.stringify(countByImpact(found))}`);
      assert.equal(describe(severe(found)), '', `in the state "${name}"`);
      // The look keeps its colours: text below AA here is reached by the high-contrast variant.
      const contrast = await page.evaluate(new Function(axeRunScript({ 'color-contrast': true })));
      for (const v of contrast.filter((x) => x.id === 'color-contrast')) {
        for (const n of v.nodes) {
          const d = n.data;
          if (d) t.diagnostic(`${name}: below AA ${d.fgColor} on ${d.bgColor} ${d.contrastRatio}:1 (${d.fontSize}) ${n.target}`);
        }
      }
    });
  } finally {
    await context.close();
  }
});

test('the high-contrast variant: every rule, text contrast included, passes in every state', async (t) => {
  const { page, context } = await openPage({ contrast: 'more' });
  try {
    await walk(page, async (name) => {
      const found = await page.evaluate(new Function(axeRunScript()));
      t.diagnostic(`${name}: ${JSON.stringify(countByImpact(found))}`);
      assert.equal(describe(severe(found)), '', `in the state "${name}"`);
      if (name === 'notes') await snap(page, 'high-contrast.png');
    });
  } finally {
    await context.close();
  }
});

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

test('a dialog takes the keyboard, keeps Tab inside and gives the focus back when it closes', async () => {
  const { page, context } = await openPage({});
  try {
    // One control: Tab stays on it; Escape returns to the opener.
    await page.focus('#shortcuts-btn');
    await page.keyboard.press('Enter');
    await shown(page, 'shortcuts-modal');
    assert.equal(await focusedId(page), 'shortcuts-close');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'shortcuts-close');
    await page.keyboard.press('Escape');
    assert.equal(await focusedId(page), 'shortcuts-btn');

    // Several controls: Tab and Shift+Tab go round them; the Cancel button returns the focus.
    await page.click('#history-btn');
    await page.waitForSelector('.version-item');
    await page.focus('#versions-clear');
    await page.keyboard.press('Enter');
    await shown(page, 'clear-history-modal');
    const round = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      round.push(await focusedId(page));
    }
    assert.deepEqual(round, ['clear-history-note', 'clear-history-all', 'clear-history-cancel']);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedId(page), 'clear-history-all');
    await page.click('#clear-history-cancel');
    assert.equal(await focusedId(page), 'versions-clear');
  } finally {
    await context.close();
  }
});

test('the note list is one tab stop whose options follow the arrow keys and say which is open', async () => {
  const { page, context } = await openPage({});
  try {
    const options = () =>
      page.$$eval('#notes-list [role="option"]', (els) =>
        els.map((e) => [e.querySelector('.note-item-title').textContent, e.getAttribute('aria-selected'), e.tabIndex]));
    assert.deepEqual(await options(), [['Plan', 'true', 0], ['Groceries', 'false', -1], ['Untitled', 'false', -1]]);
    await page.focus('#search-input');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'a');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement.dataset.id === 'b');
    assert.deepEqual(await options(), [['Plan', 'false', -1], ['Groceries', 'true', 0], ['Untitled', 'false', -1]]);
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'trash-btn', 'the next stop after the list');
  } finally {
    await context.close();
  }
});
