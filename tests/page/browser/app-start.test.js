// Start-up order: the page asks the host for the sync status and the list before its interface
// has even loaded, and starts the interface only with its style sheet applied, however late that
// arrives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, withHost, hostNote, hostCalls } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(async () => env.close());

// A context whose responses for paths ending in `name` are held back for ms; onHeld(page) runs
// while one is held.
async function slowContext(name, ms, onHeld = async () => {}) {
  const context = await env.browser.newContext();
  await context.route(`**/${name}`, async (route) => {
    await onHeld(route.request().frame().page());
    await new Promise((resolve) => setTimeout(resolve, ms));
    await route.continue();
  });
  return context;
}

test('the sync status and the list are asked for, in that order, before the interface arrives', async () => {
  let callsMeanwhile = null;
  const context = await slowContext('interface.js', 400, async (page) => {
    callsMeanwhile = await page.evaluate(() => window.__host.calls.map((c) => c.cmd));
  });
  const page = await env.open({ init: withHost([hostNote('a', 'Alpha'), hostNote('b', 'Beta')]), ready: null, context });
  try {
    assert.deepEqual(callsMeanwhile, ['sync_status', 'begin_note_list']);
    await page.waitForFunction(() => document.querySelectorAll('#notes-list .note-item').length === 2);
    const calls = await page.evaluate(() => window.__host.calls.map((c) => c.cmd));
    assert.equal(calls.filter((c) => c === 'begin_note_list').length, 1, calls.join(' '));
  } finally {
    await context.close();
  }
});

test('the remembered note\'s text is asked for with the list, once, and the note opens', async () => {
  const remember = () => window.localStorage.setItem('plim-last-open', 'b');
  const page = await env.open({ init: [...withHost([hostNote('a', 'Alpha', 'one'), hostNote('b', 'Beta', 'two', { ago: 1 })]), remember], ready: null });
  await page.waitForFunction(() => document.getElementById('note-title-input').value === 'Beta');
  assert.equal(await page.locator('#body-input').inputValue(), 'two');
  const calls = await page.evaluate(() => window.__host.calls);
  assert.deepEqual(calls.slice(0, 3).map((c) => c.cmd), ['sync_status', 'begin_note_list', 'get_note']);
  assert.deepEqual(calls.filter((c) => c.cmd === 'get_note').map((c) => c.args), [{ id: 'b' }]);
  await page.close();
});

test('the interface starts only once the style sheet applies, even when it arrives last', async () => {
  for (const host of [[], withHost([hostNote('a', 'Alpha')])]) {
    const context = await slowContext('styles.css', 600);
    // The page's background at the moment the interface marks the body with its platform.
    const watch = () => {
      new MutationObserver((_, observer) => {
        if (!document.body?.hasAttribute('data-platform')) return;
        window.__backgroundAtStart = getComputedStyle(document.body).backgroundColor;
        observer.disconnect();
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-platform'] });
    };
    const page = await env.open({ init: [...host, watch], ready: null, context });
    try {
      assert.equal(await page.evaluate(() => window.__backgroundAtStart), 'rgb(7, 7, 9)');
    } finally {
      await context.close();
    }
  }
});

test('notes a sync round brings while the page starts appear, though its event came before the page listened', async () => {
  // The host's round at start ends just after the page's list was read and before the page
  // listens for host events: its notes-changed event reaches no one; its status counts round 1.
  const roundAtStart = () => {
    const host = window.__host;
    host.round = 0;
    host.commands.sync_status = () =>
      ({ folder: '/shared', state: 'idle', last_synced_at: Date.now(), error: null, round: host.round });
    host.commands.sync_seen = () => true;
    const begin = host.commands.begin_note_list;
    host.commands.begin_note_list = (args) => {
      const answer = begin(args);
      if (host.round === 0) {
        const t = Date.now();
        host.notes.set('b', { id: 'b', title: 'Bravo', body: 'from the other computer', tags: [], pinned: false,
          created_at: t, updated_at: t });
        host.round = 1;
        host.emit('plim://notes-changed', { round: 1, received: 1, conflicts: 0 });
      }
      return answer;
    };
  };
  const page = await env.open({ init: [...withHost([hostNote('a', 'Alpha')]), roundAtStart], ready: null });
  try {
    await page.waitForFunction(() => [...document.querySelectorAll('#notes-list .note-item-title')]
      .some((e) => e.textContent === 'Bravo'), null, { timeout: 5000 });
    await page.waitForFunction(() => window.__host.calls.some((c) => c.cmd === 'sync_seen'));
    assert.deepEqual(await hostCalls(page, 'sync_seen'), [{ round: 1 }], 'the round is taken in once');
  } finally {
    await page.close();
  }
});
