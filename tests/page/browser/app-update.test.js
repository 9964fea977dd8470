// The update dialog driven by a stand-in update facility (window.plimHost.updater) injected before
// the page loads: the page counts as inside the host, while notes stay in memory (no invoke).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, withHost, text, waitText } from './app-helpers.js';

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

// window.__updater: check answers from __updater.next ('none', 'fail', a version, or
// 'packaged <version>' for a copy the package manager updates); the update's downloadAndInstall
// counts its calls in __updater.installs, keeps its listener in __updater.onEvent and settles on
// demand.
function installUpdater() {
  const u = { next: 'none', checks: 0, installs: 0, listeners: [] };
  window.__updater = u;
  window.plimHostInternals = {};
  window.plimHost = {
    event: {
      listen: (name, handler) => {
        u.listeners.push([name, handler]);
        return Promise.resolve(() => {});
      },
    },
    updater: {
      check: () =>
        new Promise((resolve, reject) => {
          u.checks++;
          u.answer = () => {
            if (u.next === 'none') resolve(null);
            else if (u.next === 'fail') reject(new Error('could not reach the update server'));
            else
              resolve({
                version: u.next.replace('packaged ', ''),
                packaged: u.next.startsWith('packaged '),
                downloadAndInstall: (onEvent) =>
                  new Promise((res, rej) => {
                    u.installs++;
                    u.onEvent = onEvent;
                    u.finish = (err) => (err ? rej(err) : res());
                  }),
              });
          };
        }),
    },
  };
}

const openPage = async () => {
  const page = await env.open({ init: [installUpdater], ready: null });
  await page.waitForFunction(() => window.__updater.listeners.length > 0);
  return page;
};
const state = (page) =>
  page.evaluate(() => ({
    shown: !document.getElementById('update-modal').classList.contains('hidden'),
    title: document.getElementById('update-title').textContent,
    msg: document.getElementById('update-msg').textContent,
    confirm: getComputedStyle(document.getElementById('update-confirm')).display !== 'none',
    dismiss: document.getElementById('update-dismiss').textContent,
    disabled: document.getElementById('update-dismiss').disabled,
  }));
// The menu's request arrives as the host event the page listens to.
const menuCheck = (page) =>
  page.evaluate(() => {
    for (const [name, handler] of window.__updater.listeners) if (name === 'plim://check-updates') handler({ payload: null });
  });
const answer = (page, next) =>
  page.evaluate((n) => {
    window.__updater.next = n;
    window.__updater.answer();
  }, next);

test('up to date, check failed, and nothing before the menu asks', async () => {
  const page = await openPage();
  assert.equal((await state(page)).shown, false);
  assert.equal(await page.evaluate(() => window.__updater.checks), 0);
  assert.notEqual(await text(page, '#toast'), 'Running in browser mode (in-memory store)');

  await menuCheck(page);
  assert.deepEqual(await state(page), {
    shown: true, title: 'Checking for updates…', msg: '', confirm: false, dismiss: 'Cancel', disabled: false,
  });
  await answer(page, 'none');
  await waitText(page, '#update-title', 'Up to date');
  assert.deepEqual(await state(page), {
    shown: true, title: 'Up to date', msg: 'You are on the latest version.', confirm: false, dismiss: 'Later', disabled: false,
  });
  await page.click('#update-dismiss');
  assert.equal((await state(page)).shown, false);

  // Cancel hides the busy dialog; the check's outcome shows it again.
  await menuCheck(page);
  await page.click('#update-dismiss');
  assert.equal((await state(page)).shown, false);
  await answer(page, 'fail');
  await waitText(page, '#update-title', 'Check failed');
  const failed = await state(page);
  assert.deepEqual([failed.shown, failed.msg, failed.confirm], [true, 'could not reach the update server', false]);
  await page.close();
});

test('update available, progress 25 % and 50 %, Restarting…, and a failed install', async () => {
  const page = await openPage();
  await menuCheck(page);
  await answer(page, '1.3.0');
  await waitText(page, '#update-title', 'Update available');
  assert.deepEqual(await state(page), {
    shown: true, title: 'Update available', msg: 'Version 1.3.0 is ready.', confirm: true, dismiss: 'Later', disabled: false,
  });
  await page.click('#update-confirm');
  let s = await state(page);
  assert.deepEqual([s.title, s.msg, s.disabled], [
    'Downloading…', 'Downloading update… Keep working — the app restarts itself when ready.', true,
  ]);
  assert.ok(await page.$eval('#update-confirm', (b) => b.disabled));
  const progress = [];
  for (const m of [
    { event: 'Started', data: { contentLength: 1000 } },
    { event: 'Progress', data: { chunkLength: 250 } },
    { event: 'Progress', data: { chunkLength: 250 } },
    { event: 'Finished' },
  ]) {
    await page.evaluate((msg) => window.__updater.onEvent(msg), m);
    progress.push((await state(page)).msg);
  }
  assert.deepEqual(progress, [
    'Downloading update… Keep working — the app restarts itself when ready.',
    'Downloading update… 25%',
    'Downloading update… 50%',
    'Restarting…',
  ]);
  await page.evaluate(() => window.__updater.finish());
  await page.waitForTimeout(50);
  s = await state(page);
  assert.deepEqual([s.title, s.msg, s.disabled], ['Downloading…', 'Restarting…', true]);

  // A second try that fails; the update stays pending, so Update can be pressed again.
  await menuCheck(page);
  await answer(page, '1.3.0');
  await waitText(page, '#update-title', 'Update available');
  await page.click('#update-confirm');
  await page.evaluate(() => window.__updater.onEvent({ event: 'Started', data: { contentLength: null } }));
  await page.evaluate(() => window.__updater.onEvent({ event: 'Progress', data: { chunkLength: 400 } }));
  assert.equal((await state(page)).msg, 'Downloading update…');
  await page.evaluate(() => window.__updater.finish(new Error('signature did not verify')));
  await waitText(page, '#update-title', 'Update failed');
  s = await state(page);
  assert.deepEqual([s.msg, s.confirm, s.disabled, s.dismiss], ['signature did not verify', false, false, 'Later']);
  await page.click('#update-dismiss');
  assert.equal((await state(page)).shown, false);
  await page.close();
});

test('a copy the package manager updates tells of a newer version and offers no install', async () => {
  const page = await openPage();
  await menuCheck(page);
  await answer(page, 'packaged 1.3.0');
  await waitText(page, '#update-title', 'Version 1.3.0 is available');
  assert.deepEqual(await state(page), {
    shown: true, title: 'Version 1.3.0 is available', msg: 'Update with your software centre or apt', confirm: false,
    dismiss: 'Later', disabled: false,
  });
  // Nothing is pending to install, whatever asks for it.
  await page.evaluate(async () => (await import('./update.js')).installPendingUpdate());
  assert.equal(await page.evaluate(() => window.__updater.installs), 0);
  assert.equal((await state(page)).title, 'Version 1.3.0 is available');
  await page.click('#update-dismiss');
  assert.equal((await state(page)).shown, false);

  // Up to date reads the same as in any copy.
  await menuCheck(page);
  await answer(page, 'none');
  await waitText(page, '#update-title', 'Up to date');
  await page.close();
});

test('outside the desktop host a check only says it needs the desktop app', async () => {
  const page = await env.open();
  const version = await page.evaluate(async () => {
    const { checkForUpdates, APP_VERSION } = await import('./update.js');
    await checkForUpdates();
    return APP_VERSION;
  });
  assert.equal(version, '0.0.0-browser');
  assert.equal(await text(page, '#toast'), 'Update checks need the desktop app');
  assert.ok(await page.$eval('#update-modal', (e) => e.classList.contains('hidden')));
  await page.close();
});

test('on macOS the install-location notice shows once per version, and never from /Applications', async () => {
  const mac = () => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });
  const flag = (page) => page.evaluate(() => localStorage.getItem('plim-place-warned-1.2.1'));
  const page = await env.open({ init: [...withHost([]), mac], ready: null });
  await waitText(page, '#toast', 'For updates to work, move Plim to /Applications');
  assert.equal(await flag(page), '1');
  await page.reload();
  await page.waitForFunction(() => window.__host.calls.some((c) => c.cmd === 'list_notes' || c.cmd === 'begin_note_list'));
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__host.calls.some((c) => c.cmd === 'install_dir')), false);
  assert.notEqual(await text(page, '#toast'), 'For updates to work, move Plim to /Applications');
  await page.close();

  const inApps = () => (window.__host.commands.install_dir = () => '/Applications/GRIVO Plim.app/Contents/MacOS/plim');
  const page2 = await env.open({ init: [...withHost([]), mac, inApps], ready: null });
  await page2.waitForFunction(() => window.__host.calls.some((c) => c.cmd === 'install_dir'));
  await page2.waitForTimeout(100);
  assert.equal(await flag(page2), null);
  assert.notEqual(await text(page2, '#toast'), 'For updates to work, move Plim to /Applications');
  await page2.close();
});
