// Helpers of the notes-interface browser tests: open the page, seed notes, read the sidebar.

import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser } from './helpers.js';
import { installFakeHost } from './fake-host.js';

// Init scripts for open(): the stand-in host holding the given notes (host JSON shape).
export function withHost(notes = []) {
  return [
    installFakeHost,
    [
      (list) => {
        for (const n of list) window.__host.notes.set(n.id, n);
      },
      notes,
    ],
  ];
}

// A note in the host's JSON shape.
export function hostNote(id, title, body = '', { tags = [], pinned = false, ago = 0 } = {}) {
  const t = Date.now() - ago * 60000;
  return { id, title, body, tags, pinned, created_at: t - 1000, updated_at: t };
}

// Host calls of one command made so far.
export function hostCalls(page, cmd) {
  return page.evaluate((c) => window.__host.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
}

// One server and one browser for a test file; each test opens its own page (fresh store).
export async function setup() {
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    // Opens the page (optionally with init scripts run before it) and waits for start-up.
    // Opens the page in a new context (fresh storage) unless one is given.
    async open({ init = [], errors = [], ready = 'Running in browser mode (in-memory store)', context } = {}) {
      const ctx = context ?? (await browser.newContext());
      const page = await ctx.newPage();
      if (!context) page.on('close', () => ctx.close().catch(() => {}));
      page.on('pageerror', (e) => errors.push(e));
      for (const script of init) {
        if (Array.isArray(script)) await page.addInitScript(script[0], script[1]);
        else await page.addInitScript(script);
      }
      await page.goto(server.url);
      await page.waitForFunction(() => document.body.hasAttribute('data-platform'));
      if (ready) await waitText(page, '#toast', ready);
      else {
        // With a stand-in host: start-up has listed the notes (or set the platform) and settled.
        await page.waitForFunction(() => !window.__host || window.__host.calls.some((c) => c.cmd === 'list_notes' || c.cmd === 'begin_note_list'));
        await page.waitForTimeout(150);
      }
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Imports notes through the page's own file picker (browser mode).
export async function seed(page, notes) {
  const before = await page.locator('#toast').textContent();
  await page.setInputFiles('#import-file', {
    name: 'seed.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify({ version: 1, notes })),
  });
  await page.waitForFunction(
    (prev) => /^Imported \d+ notes?$/.test(document.getElementById('toast').textContent) &&
      document.getElementById('toast').textContent !== prev,
    before,
  );
}

// A note for seed(): id, title, body, optional tags / pinned / minutes since the last update.
export function note(id, title, body = '', { tags = [], pinned = false, ago = 0 } = {}) {
  const t = Date.now() - ago * 60000;
  return { id, title, body, tags, pinned, createdAt: t - 1000, updatedAt: t };
}

// Titles of the sidebar entries and section labels, in order.
export function sidebarRows(page) {
  return page.$$eval('#notes-list .note-item-title, #notes-list .list-section-label', (els) =>
    els.map((e) => (e.classList.contains('list-section-label') ? `[${e.textContent}]` : e.textContent)),
  );
}

export const text = (page, sel) => page.locator(sel).textContent();
export const value = (page, sel) => page.locator(sel).inputValue();

// Waits until the element's text equals the expected one.
export function waitText(page, sel, expected) {
  return page.waitForFunction(
    ([s, e]) => document.querySelector(s)?.textContent === e,
    [sel, expected],
  );
}

// Waits until the toast says the message (a toast with an action button ends with the button's
// label: only its own text is compared).
export function waitToast(page, message) {
  return page.waitForFunction((m) => document.getElementById('toast').firstChild?.textContent === m, message);
}

// Saves a screenshot under $PLIM_OUT (when set) for a person to look at.
export async function snap(page, name) {
  const out = process.env.PLIM_OUT;
  if (!out) return;
  fs.mkdirSync(out, { recursive: true });
  await page.screenshot({ path: path.join(out, name) });
}
