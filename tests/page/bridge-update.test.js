// The host bridge's update facility (shell/bridge.js, run here over a stand-in message handler):
// an update the host's check offers tells whether this copy is packaged (its updates come from the
// package manager), and its install asks the host for the offer the check made.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const BRIDGE = fs.readFileSync(path.join(import.meta.dirname, '..', '..', 'shell', 'bridge.js'), 'utf8');

// Runs the bridge in a window of its own whose host answers every message with answer(message).
function bridgeWith(answer) {
  const sent = [];
  const window = {
    addEventListener() {},
    webkit: {
      messageHandlers: {
        plimHost: {
          postMessage: async (text) => {
            const message = JSON.parse(text);
            sent.push(message);
            return JSON.stringify(answer(message));
          },
        },
      },
    },
  };
  vm.runInNewContext(BRIDGE, { window, performance, setTimeout, console });
  return { host: window.plimHost, sent };
}

test('an offered update says whether the host installs it or the package manager does', async () => {
  const offer = { rid: 7, version: '1.3.0', notes: 'Faster search', date: null };
  const cases = [
    [{ ...offer, packaged: true }, true],
    [{ ...offer, packaged: false }, false],
    [offer, false], // a host that does not say
    [{ ...offer, packaged: 'yes' }, false],
  ];
  for (const [answer, packaged] of cases) {
    const { host, sent } = bridgeWith(() => answer);
    const update = await host.updater.check();
    assert.equal(update.packaged, packaged, JSON.stringify(answer));
    assert.equal(update.version, '1.3.0');
    assert.deepEqual(sent.map((m) => [m.extension, m.operation]), [['updater', 'check']]);
  }
  const { host } = bridgeWith(() => null);
  assert.equal(await host.updater.check(), null, 'up to date');
});

test('an install asks the host for the offer the check made', async () => {
  const { host, sent } = bridgeWith((m) => (m.operation === 'check' ? { rid: 7, version: '1.3.0' } : null));
  const update = await host.updater.check();
  assert.equal(await update.downloadAndInstall(() => {}), null);
  assert.deepEqual(sent[1].args, { rid: 7 });
  assert.equal(sent[1].operation, 'downloadAndInstall');
});
