// Updating the real program from its menu: a loopback update server, a package published with the
// release tool and signed with the test key, the page's update dialog with its progress, and the
// restart into the installed version. Runs against plim-update-test, the program built with the
// loopback endpoint and the test key (its build writes e2e-update/config.json).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { randomBytes } from 'node:crypto';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const run = promisify(execFile);
const configPath =
  process.env.PLIM_UPDATE_E2E_CONFIG ??
  resolve(process.env.PLIM_OUT ?? join(tmpdir(), 'plim-test-out'), '..', 'e2e-update', 'config.json');
const config = existsSync(configPath) ? JSON.parse(readFileSync(configPath, 'utf8')) : null;
const skip = config ? false : `no update test program (${configPath}); configure with PLIM_E2E_UPDATE`;

const work = mkdtempSync(join(tmpdir(), 'plim-update-e2e-'));
const appDir = join(work, 'app');
const installed = join(appDir, 'plim'); // the copy that updates itself
const releases = join(work, 'srv', 'releases');
const restartedMarker = join(work, 'restarted.txt');
// The new version: a program that records that it ran, and with which arguments. The random tail
// after "exit" makes the package large enough to arrive in many pieces.
const newProgram = Buffer.concat([
  Buffer.from(`#!/bin/sh\nprintf '1.3.0 %s\\n' "$*" > '${restartedMarker}'\nexit 0\n`),
  randomBytes(400 * 1024),
]);

let lib; // tests/e2e/lib.js, loaded once PLIM_BIN names the installed copy
let app;
let server;
const served = []; // paths the update server answered

// Serves releases/ on the port compiled into the test program; the package slowly, in pieces, so
// the dialog's progress can be watched.
async function startServer(port) {
  server = createServer(async (req, res) => {
    served.push(req.url);
    const file = join(releases, decodeURIComponent(req.url.replace(/^\/releases\//, '')));
    if (!req.url.startsWith('/releases/') || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const body = readFileSync(file);
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    if (!file.endsWith('.tar.gz')) return res.end(body);
    const piece = Math.ceil(body.length / 8);
    for (let at = 0; at < body.length; at += piece) {
      res.write(body.subarray(at, at + piece));
      await sleep(250);
    }
    res.end();
  });
  await new Promise((ok, fail) => server.once('error', fail).listen(port, '127.0.0.1', ok));
}

before(async () => {
  if (skip) return;
  mkdirSync(appDir, { recursive: true });
  copyFileSync(config.program, installed);
  chmodSync(installed, 0o755);
  const source = join(work, 'plim-1.3.0');
  writeFileSync(source, newProgram);
  await run('python3', [
    resolve('scripts/release'),
    '--program', source,
    '--version', '1.3.0',
    '--key', config.secretKey,
    '--base-url', `http://127.0.0.1:${config.port}/releases`,
    '--allow-loopback-http',
    '--notes', 'Faster search',
    '--out', releases,
  ]);
  await startServer(config.port);
  process.env.PLIM_BIN = installed;
  lib = await import('./lib.js');
  app = await lib.App.start({ home: lib.makeHome('plim-update-') });
});

after(async () => {
  await app?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

const text = (id) => app.script('return document.getElementById(arguments[0]).textContent;', id);
const shown = (id) =>
  app.script(
    'const e = document.getElementById(arguments[0]); return !e.classList.contains("hidden") && e.offsetParent !== null;',
    id,
  );

test('the menu item finds the newer version and the dialog offers it', { skip }, async () => {
  await lib.clickAt(40, 12); // the "GRIVO Plim" menu
  await sleep(400);
  await lib.clickAt(80, 44); // "Check for Updates…"
  await lib.waitFor(async () => (await text('update-title')) === 'Update available', 20000, 'Update available');
  assert.equal(await text('update-msg'), 'Version 1.3.0 is ready.');
  assert.equal(await shown('update-confirm'), true);
  assert.equal(await text('update-dismiss'), 'Later');
  assert.ok(served.includes('/releases/latest.json'));
  await lib.screenshot('update-available');
});

test('Update shows the download, installs the signed package and restarts as 1.3.0', { skip }, async () => {
  // Every text the dialog's message takes, in order.
  await app.script(`window.__updateTexts = [];
    const msg = document.getElementById('update-msg');
    new MutationObserver(() => window.__updateTexts.push(msg.textContent))
      .observe(msg, { childList: true, characterData: true, subtree: true });`);
  await app.click('#update-confirm');
  let seen = [];
  // Watch until the page goes away with the restart (the last texts may be missed then).
  for (const deadline = Date.now() + 60000; Date.now() < deadline; await sleep(100)) {
    try {
      seen = await app.script('return window.__updateTexts.slice();');
      if (seen.at(-1) === 'Restarting…') break;
    } catch {
      break;
    }
  }
  const percents = seen.map((t) => /^Downloading update… (\d+)%$/.exec(t)?.[1]).filter(Boolean).map(Number);
  assert.match(seen[0], /^Downloading update…( \d+%)? Keep working — the app restarts itself when ready\.$/);
  assert.ok(percents.length >= 3, `progress shown: ${JSON.stringify(seen)}`);
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b));

  // The restart runs the installed program: the new version writes its marker.
  await lib.waitFor(() => existsSync(restartedMarker), 30000, 'the new version to start').catch((e) => {
    throw new Error(`${e.message}; the program said:\n${app.output.text.slice(-3000)}`);
  });
  assert.match(readFileSync(restartedMarker, 'utf8'), /^1\.3\.0 /);
  assert.deepEqual(readFileSync(installed), newProgram);
  assert.equal(statSync(installed).mode & 0o777, 0o755);
  assert.deepEqual(readdirSync(appDir), ['plim'], 'no temporary file is left beside the program');
});
