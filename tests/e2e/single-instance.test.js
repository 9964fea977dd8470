// One program per user where a session bus exists: a second launch shows the first window and
// exits; with --automation every launch runs on its own.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { makeHome, startDirect, findWindow, waitFor, App } from './lib.js';

let bus;
after(() => bus?.kill());

// A private session bus for this test; answers its address.
async function startBus(home) {
  bus = spawn('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${join(home.home, 'bus')}`,
    '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  bus.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('\n'), 10000, 'session bus address');
  return out.trim();
}

test('a second launch raises the running instance and exits', async () => {
  const home = makeHome('plim-unique-');
  home.env.DBUS_SESSION_BUS_ADDRESS = await startBus(home);
  const first = startDirect(home);
  try {
    await findWindow('^GRIVO Plim$', 15000);
    const second = startDirect(home);
    const exited = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r(null), 15000))]);
    if (!exited) await second.stop();
    assert.deepEqual(exited, { code: 0, signal: null });
    assert.deepEqual(second.output.plimLines(), []);
    assert.equal((await findWindow('^GRIVO Plim$')).length, 1);
    assert.equal(first.child.exitCode, null, 'the first instance still runs');

    // Automation sessions never join the running instance.
    const driven = await App.start({ home });
    try {
      assert.equal((await findWindow('^GRIVO Plim$')).length, 2);
    } finally {
      await driven.close();
    }
  } finally {
    await first.stop();
  }
});
