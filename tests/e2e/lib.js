// Shared helpers for the end-to-end tests: start the real program under WebKitWebDriver with its
// own data folder, call host commands through the page's bridge, and send real input with
// xdotool (WebDriver's own click and typing are unsupported by this WebKit build).
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import webdriver from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';

const run = promisify(execFile);

export const PLIM_BIN = process.env.PLIM_BIN;
export const PLIM_CLI = process.env.PLIM_CLI;
export const OUT_DIR = process.env.PLIM_OUT ?? join(tmpdir(), 'plim-test-out');
export const PAGE_ORIGIN = 'plim://app';

if (!PLIM_BIN) throw new Error('PLIM_BIN must name the built program');
mkdirSync(OUT_DIR, { recursive: true });

// A fresh HOME with its own XDG folders: the program's database lives in
// <home>/data/com.grivo.plim/plim.db.
export function makeHome(prefix = 'plim-e2e-') {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return { home, env, dataDir: join(home, 'data', 'com.grivo.plim') };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Collects a child's output; waitFor resolves once the text matches.
class Output {
  constructor(...streams) {
    this.text = '';
    for (const s of streams) s?.on('data', (chunk) => (this.text += chunk.toString()));
  }
  async waitFor(pattern, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (pattern instanceof RegExp ? pattern.test(this.text) : this.text.includes(pattern)) return;
      await sleep(50);
    }
    throw new Error(`output never matched ${pattern}:\n${this.text}`);
  }
  // The program's own log lines (those beginning "[plim] ").
  plimLines() {
    return this.text.split('\n').filter((l) => l.startsWith('[plim] '));
  }
}

// Starts the program (or another executable, bin) directly, without WebDriver, for start-up
// checks. stop() ends it.
export function startDirect(home, args = [], bin = PLIM_BIN) {
  const child = spawn(bin, args, { env: home.env, cwd: home.home, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = new Output(child.stdout, child.stderr);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    output,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// A running program driven through WebDriver. Use start() to make one, close() to end it.
export class App {
  static async start({ home = makeHome(), args = ['--automation'] } = {}) {
    const port = await freePort();
    // The program inherits the driver's folder: the home, so panels open on a small folder.
    const driverProc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: home.env,
      cwd: home.home,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const output = new Output(driverProc.stdout, driverProc.stderr);
    const url = `http://127.0.0.1:${port}`;
    const executor = new http.Executor(new http.HttpClient(url));
    const caps = new webdriver.Capabilities({
      'webkitgtk:browserOptions': { binary: PLIM_BIN, args },
    });
    let driver;
    for (let attempt = 0; ; attempt++) {
      try {
        driver = await webdriver.WebDriver.createSession(executor, caps);
        await driver.getSession();
        break;
      } catch (e) {
        if (attempt >= 40) {
          driverProc.kill();
          throw new Error(`no WebDriver session: ${e.message}\n${output.text}`);
        }
        await sleep(250);
      }
    }
    const app = new App(driver, driverProc, output, home);
    await app.waitForPage();
    return app;
  }

  constructor(driver, driverProc, output, home) {
    this.driver = driver;
    this.driverProc = driverProc;
    this.output = output; // the driver's and the program's stdout/stderr
    this.home = home;
  }

  // Waits until the page has loaded from the page origin and the bridge is present.
  async waitForPage(timeoutMs = 15000) {
    await this.driver.wait(
      async () =>
        this.driver.executeScript(
          'return document.readyState === "complete" && !!window.plimHost && location.origin === arguments[0];',
          PAGE_ORIGIN,
        ),
      timeoutMs,
    );
  }

  // Calls a host command through the page's bridge. Answers {ok: true, value} or
  // {ok: false, error, type} where type is the rejection value's typeof.
  async invoke(cmd, args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.plimHost.core.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      cmd,
      args,
    );
  }

  // Starts a command without waiting for its answer; result(key) collects it later.
  async invokeLater(key, cmd, args) {
    await this.driver.executeScript(
      `window.__pending = window.__pending || {};
       window.__pending[arguments[0]] = window.plimHost.core.invoke(arguments[1], arguments[2]).then(
         (value) => ({ ok: true, value }), (error) => ({ ok: false, error, type: typeof error }));`,
      key,
      cmd,
      args,
    );
  }

  async result(key) {
    return this.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; window.__pending[arguments[0]].then(done);',
      key,
    );
  }

  async script(body, ...args) {
    return this.driver.executeScript(body, ...args);
  }

  // The X window of the main window, found by its title.
  async windowId() {
    if (!this._window) this._window = (await findWindow('^GRIVO Plim$'))[0];
    return this._window;
  }

  // Screen position of the page's top-left corner: the window's position plus whatever the
  // window draws above the page (the menu bar).
  async pageOrigin() {
    const geometry = await windowGeometry(await this.windowId());
    const inner = await this.script('return [window.innerWidth, window.innerHeight];');
    return { x: geometry.x, y: geometry.y + (geometry.height - inner[1]) };
  }

  // Clicks the middle of a page element with the real mouse.
  async click(cssSelector) {
    const rect = await this.script(
      'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x, r.y, r.width, r.height];',
      cssSelector,
    );
    const origin = await this.pageOrigin();
    await clickAt(origin.x + rect[0] + rect[2] / 2, origin.y + rect[1] + rect[3] / 2);
  }

  async screenshot(name) {
    return screenshot(name);
  }

  // Process ids of the program (the driver's children).
  programPids() {
    return childPids(this.driverProc.pid);
  }

  // Ends the session and waits until the program has exited (it may still write its store).
  async close() {
    const pids = this.programPids();
    try {
      await this.driver.quit();
    } catch {
      // the program may already be gone
    }
    const deadline = Date.now() + 10000;
    while (pids.some(isAlive) && Date.now() < deadline) await sleep(50);
    for (const pid of pids.filter(isAlive)) process.kill(pid, 'SIGKILL');
    this.driverProc.kill();
    await new Promise((resolve) => {
      if (this.driverProc.exitCode !== null) resolve();
      else this.driverProc.on('exit', resolve);
    });
  }
}

// Direct children of a process, from /proc.
export function childPids(parent) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === parent) pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

// Whether a process runs (exists and is not a zombie).
export function isAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// X window ids whose title matches the regular expression (visible windows only).
export async function findWindow(nameRegex, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const out = await xdotool('search', '--onlyvisible', '--name', nameRegex);
      if (out) return out.split('\n');
    } catch {
      // none yet: xdotool exits non-zero
    }
    if (Date.now() > deadline) throw new Error(`no window named ${nameRegex}`);
    await sleep(100);
  }
}

// The newest visible window of the program other than the main one that is big enough to be a
// dialog (menus and tooltips are small surfaces of their own).
export async function findDialog(timeoutMs = 10000, exclude = []) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let ids = [];
    try {
      ids = (await xdotool('search', '--onlyvisible', '--class', 'plim')).split('\n');
    } catch {
      // none yet
    }
    const main = await findWindow('^GRIVO Plim$').catch(() => []);
    const candidates = ids.filter((id) => id && !main.includes(id) && !exclude.includes(id));
    for (const id of candidates.reverse()) {
      const g = await windowGeometry(id).catch(() => null);
      if (g && g.width >= 300 && g.height >= 150) return id;
    }
    if (Date.now() > deadline) throw new Error('no dialog window appeared');
    await sleep(100);
  }
}

// Answers an open folder panel (the window findDialog gave) with folder: typed into its location
// field, then entered and chosen; waits until the panel is gone.
export async function chooseFolderInPanel(panel, folder) {
  await sleep(400); // the panel takes the keyboard once it is mapped
  await key('ctrl+l');
  await sleep(200);
  await typeText(`${folder}/`);
  await sleep(300);
  await key('Return'); // into the folder, or chosen at once
  await sleep(400);
  try {
    await waitWindowGone(panel, 1500);
  } catch {
    await key('ctrl+Return'); // "Select" the folder the panel shows
    await waitWindowGone(panel, 5000);
  }
}

export async function waitWindowGone(id, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const out = await xdotool('search', '--onlyvisible', '--class', 'plim');
      if (!out.split('\n').includes(id)) return;
    } catch {
      return;
    }
    await sleep(100);
  }
  throw new Error(`window ${id} is still open`);
}

export async function windowGeometry(id) {
  const out = await xdotool('getwindowgeometry', '--shell', id);
  const value = (k) => Number(out.match(new RegExp(`^${k}=(-?\\d+)`, 'm'))[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

export async function clickAt(x, y) {
  await xdotool('mousemove', '--sync', String(Math.round(x)), String(Math.round(y)));
  await xdotool('click', '1');
}

// Types text into the window that has the keyboard focus.
export async function typeText(text, windowId) {
  const target = windowId ? ['--window', windowId] : [];
  await xdotool('type', ...target, '--delay', '20', text);
}

export async function key(keys, windowId) {
  const target = windowId ? ['--window', windowId] : [];
  await xdotool('key', ...target, keys);
}

export async function focusWindow(id) {
  await xdotool('windowfocus', '--sync', id).catch(() => xdotool('windowfocus', id));
}

// A screenshot of the whole display, as OUT_DIR/<name>.png; answers the path.
export async function screenshot(name) {
  const path = join(OUT_DIR, `${name}.png`);
  await run('import', ['-window', 'root', path]);
  return path;
}

export async function waitFor(condition, timeoutMs = 10000, what = 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export { sleep, existsSync };
