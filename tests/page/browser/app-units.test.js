// The page's small rules, evaluated in Chromium with the page's clock stopped: relative times,
// search marking, counts, tag text, platform names, update progress, the download name and how
// long a toast stays.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './app-helpers.js';

let env;
let page;
before(async () => {
  env = await setup();
  const context = await env.browser.newContext({ timezoneId: 'America/New_York' });
  page = await env.open({ context });
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 5000);
});
after(() => env.close());

// Runs fn(module, ...args) in the page against one of its modules.
const call = (module, fn, ...args) =>
  page.evaluate(
    async ([m, f, a]) => {
      const mod = await import(m);
      return mod[f](...a);
    },
    [module, fn, args],
  );

test('relative times at their boundaries', async () => {
  const cases = [
    [-5000, 'just now'],
    [59999, 'just now'],
    [60000, '1m ago'],
    [3599999, '59m ago'],
    [23 * 3600000 + 59 * 60000, '23h ago'],
    [6 * 86400000 + 23 * 3600000, '6d ago'],
  ];
  for (const [ago, expected] of cases) {
    const got = await page.evaluate(async (d) => (await import('./ui.js')).fmtDate(Date.now() - d), ago);
    assert.equal(got, expected, `${ago} ms ago`);
  }
  const [got, date] = await page.evaluate(async () => {
    const t = Date.now() - 604800000;
    return [(await import('./ui.js')).fmtDate(t), new Date(t).toLocaleDateString()];
  });
  assert.equal(got, date);
});

test('search marking escapes, ignores letter case and takes every character literally', async () => {
  const cases = [
    ['Fish & Chips', 'a', 'Fish &amp; Chips'],
    ['Fish & Chips', 'c', 'Fish &amp; <mark class="search-highlight">C</mark>hips'],
    ['a.b [x] a+b', '.', 'a<mark class="search-highlight">.</mark>b [x] a+b'],
    ['a.b [x] a+b', '[x]', 'a.b <mark class="search-highlight">[x]</mark> a+b'],
    ['two  spaces', '  ', 'two<mark class="search-highlight">  </mark>spaces'],
    ['aaa', 'aa', '<mark class="search-highlight">aa</mark>a'],
    ['<b>', '', '&lt;b&gt;'],
  ];
  for (const [textIn, q, expected] of cases) {
    assert.equal(await call('./sidebar.js', 'highlight', textIn, q), expected, `${textIn} / ${q}`);
  }
});

test('word counts, tag text and platform names', async () => {
  for (const [body, words] of [[' \n \t', 0], ['one', 1], ['two\nwords', 2], ['  a  b   c ', 3]]) {
    assert.equal(await call('./notebar.js', 'wordCount', body), words, JSON.stringify(body));
  }
  for (const [tag, expected] of [['  Road   Trip ', 'road-trip'], ['   ', ''], ['ÉTÉ', 'été']]) {
    assert.equal(await call('./notebar.js', 'normalizeTag', tag), expected);
  }
  const platforms = [['MacIntel', 'darwin'], ['Win32', 'win32'], ['Linux x86_64', 'linux'], ['', 'unknown']];
  for (const [text, name] of platforms) {
    const got = await page.evaluate(async (p) => {
      Object.defineProperty(navigator, 'platform', { value: p, configurable: true });
      return (await import('./update.js')).detectPlatform();
    }, text);
    assert.equal(got, name, text);
  }
});

test('update progress and the download name', async () => {
  const cases = [
    [[0, 0, ' more'], 'Downloading update… more'],
    [[250, 1000], 'Downloading update… 25%'],
    [[5, 1000], 'Downloading update… 1%'],
    [[1500, 1000], 'Downloading update… 150%'],
    [[400, 0], 'Downloading update…'],
  ];
  for (const [args, expected] of cases) {
    assert.equal(await call('./update.js', 'progressMessage', ...args), expected);
  }
  // 23:30 on 7 March in New York (five hours behind UTC) is already 8 March in UTC.
  const name = await page.evaluate(async () => (await import('./transfer.js')).exportFileName(new Date(2025, 2, 7, 23, 30)));
  assert.equal(name, 'notes-export-2025-03-08.json');
});

test('a toast with an action stays while its button has the focus and goes its full time after', async () => {
  const state = () =>
    page.evaluate(() => {
      const t = document.getElementById('toast');
      return [t.classList.contains('show'), document.activeElement?.className ?? ''];
    });
  await page.evaluate(async () => {
    const { toast } = await import('./ui.js');
    toast('Moved', 1000, { label: 'Undo', run: () => {}, away: () => document.getElementById('search-input').focus() }).focus();
  });
  await page.clock.runFor(5000);
  assert.deepEqual(await state(), [true, 'toast-action'], 'kept under the focus');
  await page.evaluate(() => document.getElementById('search-input').focus());
  await page.clock.runFor(900);
  assert.deepEqual(await state(), [true, ''], 'the full time again once the focus left');
  await page.clock.runFor(200);
  assert.equal((await state())[0], false, 'then gone');
});
