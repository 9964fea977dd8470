// The program's shell in the real window: page files and their policy, the host bridge and its
// refusals, the menu's update event, links leaving the page. One launch serves every check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, realpathSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import {
  App, makeHome, clickAt, sleep, waitFor, screenshot, findWindow, waitWindowGone, key, PLIM_BIN,
} from './lib.js';

let app;
let home;
let opened; // file the stand-in default program appends every URL it is asked to open to

// Makes a stand-in default program for web and mail addresses, so that "open in the user's
// default program" can be observed.
function installDefaultHandler(h) {
  opened = join(h.home, 'opened.txt');
  const script = join(h.home, 'open-url.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = join(h.home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto'];
  writeFileSync(
    join(apps, 'plim-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Opener\nExec=${script} %u\nMimeType=${types.join(';')};\n`,
  );
  mkdirSync(join(h.home, 'config'), { recursive: true });
  writeFileSync(
    join(h.home, 'config', 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=plim-test-opener.desktop`).join('\n')}\n`,
  );
}

before(async () => {
  home = makeHome('plim-shell-');
  installDefaultHandler(home);
  app = await App.start({ home });
});

after(async () => {
  await app?.close();
});

test('the page comes from plim://app and sees the bridge, its metadata and the user agent', async () => {
  const seen = await app.script(`return {
    href: location.href, secure: isSecureContext, ua: navigator.userAgent,
    meta: window.plimHostMetadata, internals: typeof window.plimHostInternals,
    api: [typeof plimHost.core.invoke, typeof plimHost.event.listen, typeof plimHost.updater.check] };`);
  assert.equal(seen.href, 'plim://app/index.html');
  assert.equal(seen.secure, true);
  // The version is CMake's project version, wherever it shows.
  const version = process.env.PLIM_VERSION;
  assert.ok(seen.ua.endsWith(` PlimHost/${version}`), seen.ua);
  assert.deepEqual(seen.meta, { version, identifier: 'com.grivo.plim' });
  const pageVersion = await app.driver.executeAsyncScript(
    `import('./update.js').then((m) => arguments[0](m.APP_VERSION));`);
  assert.equal(pageVersion, version);
  assert.equal(seen.internals, 'object');
  assert.deepEqual(seen.api, ['function', 'function', 'function']);
});

test('inline script and eval are blocked by the content-security policy', async () => {
  const seen = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.appendChild(s);
    let evalRan = false;
    try { evalRan = eval('true'); } catch {}
    setTimeout(() => done({ inline: window.__inlineRan === true, evalRan }), 200);`);
  assert.deepEqual(seen, { inline: false, evalRan: false });
});

test('page files carry their media type and the policy; unknown paths answer 404', async () => {
  const fetched = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const paths = ['/index.html', '/styles.css', '/db.js', '/', '/nope.js', '/../CMakeLists.txt',
                   '/%2e%2e/%2e%2e/etc/passwd', '/INDEX.HTML'];
    Promise.all(paths.map((p) => fetch('plim://app' + p).then((r) =>
      [p, r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')])))
      .then(done, (e) => done(String(e)));`);
  const csp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; " +
    "connect-src 'self' plim: blob: ipc:; script-src 'self'";
  const expected = [
    ['/index.html', 200, 'text/html'],
    ['/styles.css', 200, 'text/css'],
    ['/db.js', 200, 'text/javascript'],
    ['/', 200, 'text/html'],
    ['/nope.js', 404, 'text/plain'],
    ['/../CMakeLists.txt', 404, 'text/plain'],
    ['/%2e%2e/%2e%2e/etc/passwd', 404, 'text/plain'],
    ['/INDEX.HTML', 404, 'text/plain'],
  ];
  assert.deepEqual(
    fetched.map(([p, status, type]) => [p, status, type]),
    expected,
  );
  for (const [p, , , policy] of fetched) assert.equal(policy, csp, p);
});

test('commands round-trip through core.invoke', async () => {
  // Member order is read in the page: WebDriver's own transfer does not keep it.
  const created = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    plimHost.core.invoke('create_note').then((note) => done({ id: note.id, keys: Object.keys(note) }));`);
  assert.deepEqual(created.keys, ['id', 'title', 'body', 'tags', 'pinned', 'created_at', 'updated_at']);
  const id = created.id;

  const cases = [
    ['update_note', { id, title: 'Plan', body: 'é ✓', pinned: true, extra: 1 }, (v) => v.title === 'Plan' && v.body === 'é ✓' && v.pinned === true],
    ['get_note', { id }, (v) => v.id === id && v.title === 'Plan'],
    ['get_note', { id: 'no-such-note' }, (v) => v === null],
    ['add_tag', { id, tag: 'Road Trip' }, (v) => Array.isArray(v) && v.length === 1],
    ['list_notes', undefined, (v) => v.length === 1 && v[0].id === id],
    ['search_notes', { query: 'plan' }, (v) => v.length === 1],
    ['import_notes_json', { payload: '[]' }, (v) => v === 0],
    ['export_notes_json', {}, (v) => typeof v === 'string' && JSON.parse(v).notes.length === 1],
    ['install_dir', {}, (v) => v === realpathSync(PLIM_BIN)],
    ['delete_note', { id }, (v) => v === true],
    ['delete_note', { id }, (v) => v === false],
  ];
  for (const [cmd, args, check] of cases) {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
    assert.ok(check(answer.value), `${cmd} answered ${JSON.stringify(answer.value)}`);
  }
});

test('rejections are plain strings: unknown command, bad argument, store error', async () => {
  const cases = [
    ['nope', {}, /^Command nope not found$/],
    ['List_notes', {}, /not found/],
    ['get_note', {}, /missing required key id/],
    ['update_note', { id: 'x', title: '', body: '', pinned: 'true' }, /pinned/],
    ['duplicate_note', { id: 'no-such-note' }, /^Query returned no rows$/],
  ];
  for (const [cmd, args, pattern] of cases) {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.ok, false, cmd);
    assert.equal(answer.type, 'string', cmd);
    assert.match(answer.error, pattern, cmd);
  }
});

test('messages that bypass the bridge script are refused like a foreign page', async () => {
  // Without this launch's key, even the top frame's own posts (and so any permission they ask
  // for) are answered with the refusal a foreign origin gets.
  const refused = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const post = (m) => window.webkit.messageHandlers.plimHost.postMessage(m)
      .then(() => 'answered', (e) => e.message);
    Promise.all([
      post(JSON.stringify({ kind: 'invoke', cmd: 'list_notes', args: {} })),
      post(JSON.stringify({ kind: 'invoke', cmd: 'list_notes', args: {}, key: '' })),
      post(JSON.stringify({ kind: 'invoke', cmd: 'list_notes', args: {}, key: '0'.repeat(64) })),
      post(JSON.stringify({ kind: 'extension', extension: 'updater', operation: 'check', args: {} })),
      post(JSON.stringify({ kind: 'extension', extension: 'updater', operation: 'install', args: {} })),
      post('not json'),
      post({ kind: 'invoke' }),
    ]).then(done);`);
  assert.deepEqual(refused, Array(7).fill('the host bridge answers only pages of plim://app'));
});

test('a sandboxed frame inside the page cannot reach the host', async () => {
  const before = (await app.invoke('list_notes', {})).value.length;
  await app.script(`
    const frame = document.createElement('iframe');
    frame.id = 'sandboxed';
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<p>inside</p>';
    document.body.appendChild(frame);`);
  await waitFor(() => app.script('return document.getElementById("sandboxed").contentDocument === null;'), 5000, 'frame');
  const frame = await app.driver.findElement({ id: 'sandboxed' });
  await app.driver.switchTo().frame(frame);
  try {
    const seen = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const handlers = window.webkit && window.webkit.messageHandlers;
      if (!handlers || !handlers.plimHost) { done({ origin: origin, handler: false }); return; }
      const post = (m) => handlers.plimHost.postMessage(JSON.stringify(m)).then(
        (v) => 'answered ' + v, (e) => e.message);
      Promise.all([
        post({ kind: 'invoke', cmd: 'create_note', args: {} }),
        post({ kind: 'extension', extension: 'updater', operation: 'check', args: {}, channel: 0 }),
      ]).then((answers) => done({ origin: origin, handler: true, bridge: typeof window.plimHost, answers }));`);
    // The frame can post to the handler (every frame can), but holds no bridge and no key.
    assert.equal(seen.origin, 'null', 'the frame has an opaque origin');
    assert.equal(seen.handler, true);
    assert.equal(seen.bridge, 'undefined', 'the bridge script is not in the frame');
    assert.deepEqual(seen.answers, Array(2).fill('the host bridge answers only pages of plim://app'));
  } finally {
    await app.driver.switchTo().defaultContent();
    await app.script('document.getElementById("sandboxed").remove();');
  }
  // Nothing was created from the frame; the page's own bridge still answers.
  const list = await app.invoke('list_notes', {});
  assert.equal(list.ok, true);
  assert.equal(list.value.length, before);
});

test('updater.check reaches the update facility', async () => {
  // check itself reaches the update facility, which answers (here: fails to reach the
  // unreachable built-in address) with a plain string or a value.
  const check = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    plimHost.updater.check().then((v) => done({ ok: true, v }), (e) => done({ ok: false, type: typeof e, e }));`);
  if (!check.ok) {
    assert.equal(check.type, 'string');
    assert.doesNotMatch(check.e, /not permitted/);
  }
});

test('each activation of "Check for Updates…" sends one event with a null payload', async () => {
  await app.script(`window.__events = [];
    plimHost.event.listen('plim://check-updates', (e) => window.__events.push(e.payload));`);
  const menuBar = { x: 40, y: 12 };
  const item = { x: 80, y: 44 }; // "Check for Updates…", the first entry of the opened menu
  const shortcuts = { x: 60, y: 117 }; // "Keyboard Shortcuts"
  for (let i = 0; i < 2; i++) {
    await clickAt(menuBar.x, menuBar.y);
    await sleep(400);
    if (i === 0) await screenshot('shell-menu-open');
    await clickAt(item.x, item.y);
    await waitFor(async () => (await app.script('return window.__events.length;')) === i + 1, 5000, `event ${i + 1}`);
  }
  // Keyboard Shortcuts shows the page's own list of shortcuts, and sends no update event.
  const modalShown = () => app.script(`return !document.getElementById('shortcuts-modal').classList.contains('hidden');`);
  await clickAt(menuBar.x, menuBar.y);
  await sleep(400);
  await clickAt(shortcuts.x, shortcuts.y);
  await waitFor(modalShown, 5000, 'the shortcuts list shown');
  await screenshot('shell-shortcuts');
  await app.script(`document.getElementById('shortcuts-close').click();`);
  await waitFor(async () => !(await modalShown()), 5000, 'the shortcuts list closed');
  assert.deepEqual(await app.script('return window.__events;'), [null, null]);
});

test('About shows the about panel of GRIVO Plim', async () => {
  await clickAt(40, 12);
  await sleep(400);
  await clickAt(60, 147); // "About GRIVO Plim", below "Keyboard Shortcuts"
  const [about] = await findWindow('^About GRIVO Plim$');
  await sleep(300);
  await screenshot('shell-about');
  await key('Escape');
  await waitWindowGone(about);
});

test('web and mail links open in the default program; the view stays on the page', async () => {
  await app.script(`
    document.querySelectorAll('.modal-overlay, [id$="-modal"]').forEach((m) => m.classList.add('hidden'));
    const box = document.createElement('div');
    box.id = 'link-box';
    box.style.cssText = 'position:fixed;left:300px;top:200px;z-index:99999;background:#fff;padding:8px';
    const links = [['https://example.com/a', ''], ['http://example.com/b', '_blank'],
                   ['mailto:someone@example.com', ''], ['file:///etc/passwd', ''], ['ftp://example.com/', '_blank']];
    links.forEach(([href, target], i) => {
      const a = document.createElement('a');
      a.id = 'link' + i; a.href = href; a.textContent = 'link ' + i;
      if (target) a.target = target;
      a.style.cssText = 'display:block;font-size:20px;line-height:30px';
      box.appendChild(a);
    });
    document.body.appendChild(box);`);
  for (let i = 0; i < 5; i++) {
    await app.click(`#link${i}`);
    await sleep(300);
  }
  await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').split('\n').length > 3, 10000, 'opened URLs');
  await sleep(500);
  const urls = readFileSync(opened, 'utf8').trim().split('\n').sort();
  assert.deepEqual(urls, ['http://example.com/b', 'https://example.com/a', 'mailto:someone@example.com']);
  assert.equal(await app.script('return location.href;'), 'plim://app/index.html');
  assert.equal(await app.script('return !!document.getElementById("link-box");'), true, 'page was not reloaded');
  await app.script('document.getElementById("link-box").remove();');
});

test('the window shows the page under its menu bar', async () => {
  await sleep(300);
  const shot = await screenshot('shell-window');
  assert.ok(existsSync(shot));
  const origin = await app.pageOrigin();
  assert.ok(origin.y > 0, 'a menu bar sits above the page');
  const size = await app.script('return [window.innerWidth, window.innerHeight + 0];');
  assert.equal(size[0], 1100);
});

test('a note opens while a long import holds the store; a note being saved waits for its save', async () => {
  const kept = (await app.invoke('create_note')).value;
  await app.invoke('update_note', { id: kept.id, title: 'Kept', body: 'kept body', pinned: false });
  const edited = (await app.invoke('create_note')).value;
  const order = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [kept, edited] = arguments;
     const invoke = window.plimHost.core.invoke;
     const payload = JSON.stringify(Array.from({ length: 30000 }, (_, i) => ({ title: 'n' + i, body: 'b' })));
     const order = [];
     Promise.all([
       invoke('import_notes_json', { payload }).then((n) => order.push(['import', n])),
       invoke('update_note', { id: edited, title: 'E', body: 'saved meanwhile', pinned: false })
         .then(() => order.push(['save'])),
       invoke('get_note', { id: edited }).then((n) => order.push(['edited', n.body])),
       invoke('get_note', { id: kept }).then((n) => order.push(['kept', n.body])),
     ]).then(() => done(order), (e) => done(String(e)));`,
    kept.id, edited.id);
  assert.deepEqual(order, [
    ['kept', 'kept body'],
    ['import', 30000],
    ['save'],
    ['edited', 'saved meanwhile'],
  ]);
});
