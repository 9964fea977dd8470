// The page document and its theme in real Chromium: loads cleanly under the program's
// content-security policy, holds the element contract the behaviour module relies on, and looks
// as designed (sizes, colours, state classes, narrow windows). Screenshots go to $PLIM_OUT.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const PAGE_DIR = path.join(ROOT, 'page');
const OUT = process.env.PLIM_OUT || path.join(ROOT, 'build-layout', 'test-out');

// The policy the program serves every page file with.
const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; " +
  "connect-src 'self' plim: blob: ipc:; script-src 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

let server;
let origin;
let browser;

// Serves page/ as the program does; an empty module stands in for app.js until it exists.
function serve(req, res) {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  const file = path.resolve(PAGE_DIR, name);
  const headers = { 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' };
  const type = TYPES[path.extname(file)] || 'application/octet-stream';
  if (!file.startsWith(PAGE_DIR + path.sep)) {
    res.writeHead(403, headers).end();
  } else if (fs.existsSync(file) && fs.statSync(file).isFile()) {
    res.writeHead(200, { ...headers, 'Content-Type': type }).end(fs.readFileSync(file));
  } else if (name === 'app.js') {
    res.writeHead(200, { ...headers, 'Content-Type': type }).end('');
  } else {
    res.writeHead(404, headers).end();
  }
}

before(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
    ],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

// Opens the page and records every problem: console errors, uncaught errors, failed or refused
// requests, and any request that tries to leave the page's own origin (which is aborted).
async function open({ width = 1280, height = 800, script = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, javaScriptEnabled: script });
  const page = await context.newPage();
  const problems = [];
  const loaded = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (new URL(url).origin === origin) return route.continue();
    problems.push(`request outside the page: ${url}`);
    return route.abort();
  });
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => {
    loaded.push(new URL(r.url()).pathname);
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  await page.goto(`${origin}/index.html`, { waitUntil: 'load' });
  if (script) await page.waitForLoadState('networkidle');
  return { context, page, problems, loaded };
}

// Settles transitions and one-shot animations so computed styles show their end state.
const settle = (page) =>
  page.evaluate(() => {
    for (const a of document.getAnimations()) {
      if (a.effect?.getTiming().iterations !== Infinity) a.finish();
    }
  });

// A computed style property, or 'gap-below': the distance from the element to the window's bottom.
const css = (page, selector, prop) =>
  page.evaluate(([s, p]) => {
    const el = document.querySelector(s);
    if (!el) return `missing ${s}`;
    if (p === 'gap-below') return `${innerHeight - el.getBoundingClientRect().bottom}px`;
    return getComputedStyle(el).getPropertyValue(p).trim();
  }, [selector, prop]);

const box = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right };
  }, selector);

test('loads with its style sheet and app module, nothing failing and nothing from outside', async () => {
  const { context, page, problems, loaded } = await open();
  try {
    await settle(page);
    await page.screenshot({ path: path.join(OUT, 'layout.png'), animations: 'disabled' });
    assert.deepEqual(problems, []);
    assert.ok(loaded.includes('/styles.css') && loaded.includes('/app.js'), loaded.join(' '));

    // The start-up view: dark page, 280 px sidebar with the brand line, the empty state, no dialog.
    assert.equal(await css(page, 'body', 'background-color'), 'rgb(7, 7, 9)');
    assert.equal(await css(page, ':root', '--bg'), '#070709');
    assert.equal(await css(page, ':root', 'color-scheme'), 'dark');
    const sidebar = await box(page, '#sidebar');
    assert.deepEqual([sidebar.x, sidebar.width, sidebar.height], [0, 280, 800]);
    const brand = await page.evaluate(() => document.querySelector('.sidebar-left').innerText.replace(/\s+/g, ' '));
    assert.equal(brand, 'GRIVO | PLIM');
    assert.equal(await css(page, '.brand-grivo', 'color'), 'rgb(204, 204, 255)');
    const mark = await box(page, '.brand-mark svg');
    assert.deepEqual([mark.width, mark.height], [22, 22]);
    assert.ok(await page.isVisible('#empty-state'));
    assert.ok(await page.isVisible('text=No note selected'));
    assert.ok(!(await page.isVisible('#note-editor')));
    for (const id of ['delete-modal', 'shortcuts-modal', 'update-modal']) {
      assert.ok(!(await page.isVisible(`#${id}`)), id);
    }
  } finally {
    await context.close();
  }
});

test('the document carries no inline script and loads app.js as an async module at its end', async () => {
  const { context, page } = await open({ script: false });
  try {
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      title: document.title,
      sheets: [...document.querySelectorAll('link, style')].map((e) => e.outerHTML),
      scripts: [...document.scripts].map((s) => [s.type, s.getAttribute('src'), s.async, s.textContent.trim()]),
      lastIsScript: document.body.lastElementChild === document.scripts[0],
      remote: [...document.querySelectorAll('[src], [href]')]
        .map((e) => e.getAttribute('src') ?? e.getAttribute('href'))
        .filter((u) => /^[a-z]+:|^\/\//i.test(u)),
    }));
    assert.deepEqual(head, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      title: 'GRIVO Plim',
      sheets: ['<link rel="stylesheet" href="styles.css">'],
      scripts: [['module', 'app.js', true, '']],
      lastIsScript: true,
      remote: [],
    });
  } finally {
    await context.close();
  }
});

test('every element the behaviour module drives is there with its initial text and attributes', async () => {
  const { context, page } = await open({ script: false });
  try {
    // [id, tag, text, attributes]
    const table = [
      ['sidebar', 'ASIDE', null, {}],
      ['main', 'MAIN', null, {}],
      ['new-note-btn', 'BUTTON', '', { class: 'icon-btn', title: 'New note (Ctrl+N)', 'aria-label': 'New note' }],
      ['search-input', 'INPUT', '', { placeholder: 'Search…', autocomplete: 'off', spellcheck: 'false', 'aria-label': 'Search notes' }],
      ['search-clear', 'BUTTON', '', { class: 'icon-btn search-clear', title: 'Clear search', 'aria-label': 'Clear search' }],
      ['no-results', 'DIV', 'No notes found', {}],
      ['note-count', 'SPAN', '0 notes', {}],
      ['import-btn', 'BUTTON', '', { class: 'icon-btn', title: 'Import notes…', 'aria-label': 'Import notes…' }],
      ['export-btn', 'BUTTON', '', { class: 'icon-btn', title: 'Export notes…', 'aria-label': 'Export notes…' }],
      ['import-choose-file', 'BUTTON', 'Import File…', { class: 'btn btn-primary' }],
      ['import-choose-folder', 'BUTTON', 'Import Folder…', { class: 'btn' }],
      ['export-choose-json', 'BUTTON', 'Export as JSON…', { class: 'btn btn-primary' }],
      ['export-choose-markdown', 'BUTTON', 'Export as Markdown Folder…', { class: 'btn' }],
      ['import-summary-close', 'BUTTON', 'Close', { class: 'btn btn-primary' }],
      ['shortcuts-btn', 'BUTTON', '', { class: 'icon-btn', title: 'Keyboard shortcuts', 'aria-label': 'Keyboard shortcuts' }],
      ['empty-btn', 'BUTTON', 'New note', {}],
      ['note-title-input', 'INPUT', '', { placeholder: 'Untitled', autocomplete: 'off', spellcheck: 'true', 'aria-label': 'Title' }],
      ['note-meta', 'SPAN', '', {}],
      ['pin-btn', 'BUTTON', 'Pin', { class: 'pill-btn', title: 'Pin note' }],
      ['preview-toggle', 'BUTTON', 'Preview', { class: 'pill-btn', title: 'Toggle markdown preview (Ctrl+P)', 'aria-pressed': 'false' }],
      ['duplicate-btn', 'BUTTON', '', { class: 'icon-btn', title: 'Duplicate note', 'aria-label': 'Duplicate note' }],
      ['delete-btn', 'BUTTON', '', { class: 'icon-btn', title: 'Delete note (Ctrl+Delete)', 'aria-label': 'Delete note' }],
      ['tags-display', 'SPAN', '', {}],
      ['tag-input', 'INPUT', '', { placeholder: 'Add tag…', autocomplete: 'off', spellcheck: 'false', 'aria-label': 'Add tag' }],
      ['editor-area', 'DIV', null, {}],
      ['body-input', 'TEXTAREA', '', { placeholder: 'Start writing… (supports Markdown)', spellcheck: 'true', 'aria-label': 'Note text' }],
      ['preview-area', 'DIV', '', {}],
      ['save-dot', 'SPAN', '', {}],
      ['save-text', 'SPAN', 'Saved', {}],
      ['cursor-pos', 'SPAN', '1:1', {}],
      ['word-count', 'SPAN', '0 words', {}],
      ['char-count', 'SPAN', '0 chars', {}],
      ['delete-modal', 'DIV', null, { class: 'modal-overlay hidden' }],
      ['delete-cancel', 'BUTTON', 'Cancel', { class: 'btn' }],
      ['delete-confirm', 'BUTTON', 'Delete', { class: 'btn btn-danger' }],
      ['shortcuts-modal', 'DIV', null, { class: 'modal-overlay hidden' }],
      ['shortcuts-close', 'BUTTON', 'Close', { class: 'btn' }],
      ['update-modal', 'DIV', null, { class: 'modal-overlay hidden' }],
      ['update-title', 'H2', 'Check for updates', {}],
      ['update-msg', 'P', '', {}],
      ['update-dismiss', 'BUTTON', 'Later', { class: 'btn' }],
      ['update-confirm', 'BUTTON', 'Update', { class: 'btn btn-primary' }],
      ['import-file', 'INPUT', '', { type: 'file', accept: '.json' }],
      ['toast', 'DIV', '', { role: 'status', 'aria-live': 'polite' }],
    ];
    const found = await page.evaluate((rows) =>
      rows.map(([id, , , attrs]) => {
        const el = document.getElementById(id);
        if (!el) return [id, null];
        const text = el.textContent.trim();
        return [id, el.tagName, text, Object.fromEntries(Object.keys(attrs).map((a) => [a, el.getAttribute(a)]))];
      }), table);
    for (const [i, [id, tag, text, attrs]] of table.entries()) {
      const [, gotTag, gotText, gotAttrs] = found[i];
      assert.equal(gotTag, tag, `#${id}`);
      if (text !== null) assert.equal(gotText, text, `#${id} text`);
      assert.deepEqual(gotAttrs, attrs, `#${id} attributes`);
    }

    // Before any behaviour runs: the sidebar, the empty state, and nothing else showing.
    const shown = await page.evaluate(() =>
      ['empty-state', 'note-editor', 'search-clear', 'no-results', 'preview-area', 'update-confirm',
        'import-file', 'delete-modal', 'shortcuts-modal', 'update-modal']
        .map((id) => [id, getComputedStyle(document.getElementById(id)).display !== 'none']));
    assert.deepEqual(Object.fromEntries(shown), {
      'empty-state': true, 'note-editor': false, 'search-clear': false, 'no-results': false,
      'preview-area': false, 'update-confirm': false, 'import-file': false,
      'delete-modal': false, 'shortcuts-modal': false, 'update-modal': false,
    });
  } finally {
    await context.close();
  }
});

test('the shortcut rows name each action and mark every Ctrl key, and only those, as mod', async () => {
  const { context, page } = await open({ script: false });
  try {
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#shortcuts-modal .shortcut-row')].map((row) => [
        row.children[0].textContent,
        row.children[1].textContent,
        [...row.querySelectorAll('kbd')].map((k) => (k.classList.contains('mod') ? `mod:${k.textContent}` : k.textContent)),
      ]));
    assert.deepEqual(rows, [
      ['New note', 'Ctrl + N', ['mod:Ctrl', 'N']],
      ['Focus search', 'Ctrl + F', ['mod:Ctrl', 'F']],
      ['Save note', 'Ctrl + S', ['mod:Ctrl', 'S']],
      ['Undo', 'Ctrl + Z', ['mod:Ctrl', 'Z']],
      ['Redo', 'Ctrl + Shift + Z', ['mod:Ctrl', 'Shift', 'Z']],
      ['Delete note', 'Ctrl + Delete', ['mod:Ctrl', 'Delete']],
      ['Navigate notes', '↑ / ↓', ['↑', '↓']],
      ['Toggle preview', 'Ctrl + P', ['mod:Ctrl', 'P']],
      ['Note history', 'Ctrl + Shift + H', ['mod:Ctrl', 'Shift', 'H']],
      ['Close modal / Escape', 'Esc', ['Esc']],
      ['Leave the title or the text', 'Esc, Tab', ['Esc', 'Tab']],
      ['Quit', 'Ctrl + Q', ['mod:Ctrl', 'Q']],
    ]);
  } finally {
    await context.close();
  }
});

test('the classes and attribute other code switches change the look as designed', async () => {
  const { context, page } = await open({ script: false });
  try {
    // [selector, switch: class to add, -class to remove, =classes to set, or body platform]
    const table = [
      ['#delete-modal', '-hidden', 'display', 'none', 'flex'],
      ['#body-input', 'hidden', 'display', 'block', 'none'],
      ['#preview-area', 'visible', 'display', 'none', 'block'],
      ['#no-results', 'visible', 'display', 'none', 'block'],
      ['#pin-btn', 'active', 'color', 'rgba(228, 228, 233, 0.4)', 'rgb(204, 204, 255)'],
      ['#pin-btn', 'active', 'border-color', 'rgba(255, 255, 255, 0.07)', 'rgba(204, 204, 255, 0.18)'],
      ['#save-dot', '=saving', 'background-color', 'rgba(228, 228, 233, 0.22)', 'rgb(204, 204, 255)'],
      ['#save-dot', '=saved', 'background-color', 'rgba(228, 228, 233, 0.22)', 'rgb(85, 255, 136)'],
      ['#toast', 'show', 'opacity', '0', '1'],
      ['#toast', 'show', 'gap-below', '14px', '24px'],
      ['#sidebar-header', 'platform:darwin', 'padding-top', '4px', '24px'],
      ['#sidebar-header', 'platform:linux', 'padding-top', '4px', '4px'],
    ];
    await page.evaluate(() => (document.getElementById('note-editor').style.display = 'flex'));
    for (const [selector, change, prop, was, becomes] of table) {
      await settle(page);
      assert.equal(await css(page, selector, prop), was, `${selector} ${prop} before ${change}`);
      const undo = await page.evaluate(([s, c]) => {
        const el = document.querySelector(s);
        const saved = [el.className, document.body.getAttribute('data-platform')];
        if (c.startsWith('platform:')) document.body.dataset.platform = c.slice(9);
        else if (c.startsWith('-')) el.classList.remove(c.slice(1));
        else if (c.startsWith('=')) el.className = c.slice(1);
        else el.classList.add(c);
        return saved;
      }, [selector, change]);
      await settle(page);
      assert.equal(await css(page, selector, prop), becomes, `${selector} ${prop} after ${change}`);
      await page.evaluate(([s, [cls, platform]]) => {
        document.querySelector(s).className = cls;
        if (platform === null) document.body.removeAttribute('data-platform');
        else document.body.setAttribute('data-platform', platform);
      }, [selector, undo]);
    }
  } finally {
    await context.close();
  }
});

test('narrow windows shrink, then hide, the sidebar', async () => {
  // [window width, sidebar width, sidebar on screen, meta line shown]
  const table = [
    [1280, 280, true, true],
    [601, 280, true, true],
    [600, 220, true, false],
    [481, 220, true, false],
    [480, 260, false, false],
  ];
  const { context: narrow, page: resized, problems } = await open({ script: false });
  try {
    await resized.evaluate(() => (document.getElementById('note-editor').style.display = 'flex'));
    for (const [width, sidebarWidth, onScreen, metaShown] of table) {
      await resized.setViewportSize({ width, height: 800 });
      await settle(resized);
      const sidebar = await box(resized, '#sidebar');
      assert.equal(sidebar.width, sidebarWidth, `sidebar at ${width}`);
      assert.equal(sidebar.right > 0, onScreen, `sidebar on screen at ${width}`);
      assert.equal((await css(resized, '#note-meta', 'display')) !== 'none', metaShown, `meta at ${width}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await narrow.close();
  }
  const { context, page } = await open({ width: 560 });
  try {
    await settle(page);
    await page.screenshot({ path: path.join(OUT, 'layout-narrow.png'), animations: 'disabled' });
  } finally {
    await context.close();
  }
});

test('open editor: long titles cut short, 68ch body, quiet delete icon, selection only in fields', async () => {
  const { context, page } = await open({ script: false });
  try {
    // An open note as the behaviour module lays it out, with a list entry, chips and a preview.
    await page.evaluate(() => {
      const long = 'A very long title that cannot possibly fit on one line of the sidebar list';
      document.getElementById('empty-state').style.display = 'none';
      document.getElementById('note-editor').style.display = 'flex';
      document.getElementById('notes-list').insertAdjacentHTML('afterbegin', `
        <div class="list-section-label">Pinned</div>
        <div class="note-item active" tabindex="0">
          <div class="note-item-header">
            <svg class="pin-icon" width="11" height="11" viewBox="0 0 24 24" fill="currentColor"><path d="M12 2l2.5 6.5L21 10l-5 4.5 1.5 6.5L12 17.5 6.5 21 8 14.5 3 10l6.5-1.5z"/></svg>
            <span class="note-item-title">${long}</span>
          </div>
          <div style="margin-top:3px"><span class="tag-badge">work</span><span class="tag-badge">ideas</span></div>
          <div class="note-item-preview">A <mark class="search-highlight">preview</mark> line that runs on well past the edge of the list</div>
          <div class="note-item-meta">2 min ago</div>
        </div>
        <div class="list-section-label" style="margin-top:4px">All notes</div>
        <div class="note-item" tabindex="0"><div class="note-item-header"><span class="note-item-title">Groceries</span></div>
          <div class="note-item-meta">Yesterday</div></div>`);
      document.getElementById('note-title-input').value = long + ' and then some more words';
      document.getElementById('note-meta').textContent = 'Mar 7, 2025 · edited 2 min ago';
      document.getElementById('tags-display').innerHTML =
        '<span class="tag-chip">work<button title="Remove tag" data-tag="work">×</button></span>' +
        '<span class="tag-chip">ideas<button title="Remove tag" data-tag="ideas">×</button></span>';
      document.getElementById('body-input').value = 'word '.repeat(400);
      document.getElementById('save-dot').className = 'saved';
    });
    await settle(page);

    const cut = await page.evaluate(() =>
      ['.note-item-title', '.note-item-preview'].map((s) => {
        const el = document.querySelector(s);
        return [getComputedStyle(el).textOverflow, el.scrollWidth > el.clientWidth, el.getBoundingClientRect().height < 20];
      }));
    assert.deepEqual(cut, [['ellipsis', true, true], ['ellipsis', true, true]]);

    // The title field gives way before the meta line and the buttons.
    const meta = await page.evaluate(() => {
      const m = document.getElementById('note-meta');
      const a = document.querySelector('.topbar-actions');
      return [m.scrollWidth <= m.clientWidth, a.getBoundingClientRect().right <= document.getElementById('topbar').getBoundingClientRect().right];
    });
    assert.deepEqual(meta, [true, true]);

    const body = await page.evaluate(() => {
      const b = document.getElementById('body-input');
      const probe = document.createElement('span');
      probe.style.cssText = 'font: inherit; font-size: 15px; font-family: ' + getComputedStyle(b).fontFamily;
      probe.textContent = '0'.repeat(68);
      document.body.append(probe);
      const w = probe.getBoundingClientRect().width;
      probe.remove();
      return [b.getBoundingClientRect().width, w];
    });
    assert.ok(Math.abs(body[0] - body[1]) < 1, `body ${body[0]}px vs 68ch ${body[1]}px`);

    await page.screenshot({ path: path.join(OUT, 'layout-editor.png'), animations: 'disabled' });

    const muted = 'rgba(228, 228, 233, 0.22)';
    assert.equal(await css(page, '#delete-btn svg', 'color'), muted);
    await page.hover('#delete-btn');
    await settle(page);
    assert.equal(await css(page, '#delete-btn svg', 'color'), muted);
    assert.equal(await css(page, '#delete-btn', 'background-color'), 'rgb(26, 26, 30)');
    await page.hover('#duplicate-btn');
    await settle(page);
    assert.equal(await css(page, '#duplicate-btn svg', 'color'), 'rgb(228, 228, 233)');

    const selectable = await page.evaluate(() =>
      ['#sidebar', '.note-item-title', '#pin-btn', '#empty-btn', '.dot-pipe', '#body-input', '#note-title-input',
        '#tag-input', '#search-input', '#preview-area']
        .map((s) => [s, getComputedStyle(document.querySelector(s)).userSelect]));
    assert.deepEqual(Object.fromEntries(selectable), {
      '#sidebar': 'none', '.note-item-title': 'none', '#pin-btn': 'none', '#empty-btn': 'none', '.dot-pipe': 'none',
      '#body-input': 'text', '#note-title-input': 'text', '#tag-input': 'text', '#search-input': 'text',
      '#preview-area': 'text',
    });

    // The shortcuts dialog over it all, for the eye.
    await page.evaluate(() => document.getElementById('shortcuts-modal').classList.remove('hidden'));
    await settle(page);
    const dialog = await box(page, '#shortcuts-modal .modal');
    assert.equal(dialog.width, 420);
    await page.screenshot({ path: path.join(OUT, 'layout-dialog.png'), animations: 'disabled' });
  } finally {
    await context.close();
  }
});

test('in a browser the page sweeps its own scan line: place and opacity at set times', async () => {
  // [ms into the cycle, top of the line, opacity] in a view 701 px high; the window's own line in
  // the program follows the same figures (shell/tests/scan_line_test.cpp).
  const table = [
    [0, 0, 0],
    [120, 0.5795, 0.5],
    [240, 2.3394, 1],
    [2880, 350, 1],
    [5760, 700, 1],
    [5880, 700, 0.5],
    [6000, 700, 0],
    [9000, 350, 0],
  ];
  const { context, page, problems } = await open({ width: 1000, height: 701, script: false });
  try {
    const seen = await page.evaluate((times) => {
      const after = getComputedStyle(document.getElementById('app'), '::after');
      const sweep = document.getAnimations().find((a) => a.animationName === 'scan-line');
      if (!sweep) return null;
      sweep.pause();
      return times.map((ms) => {
        sweep.currentTime = ms;
        return [ms, new DOMMatrix(after.transform).f, Number(after.opacity)];
      });
    }, table.map(([ms]) => ms));
    assert.ok(seen, 'no scan-line animation runs');
    for (const [k, [ms, top, opacity]] of table.entries()) {
      assert.ok(Math.abs(seen[k][1] - top) < 1e-3, `top at ${ms} ms: ${seen[k][1]}`);
      assert.ok(Math.abs(seen[k][2] - opacity) < 1e-3, `opacity at ${ms} ms: ${seen[k][2]}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
