// The desktop's animation setting reaches the page: the scan line sweeps by default and stays
// still where GTK is told not to animate (as the desktop's "reduce animation" switch does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome } from './lib.js';

const cases = [
  {
    title: 'the scan line sweeps on a default desktop',
    settings: null,
    reduced: false,
    animation: 'scan-line',
  },
  {
    title: 'the scan line stays still with animations off',
    settings: 'gtk-enable-animations=false',
    reduced: true,
    animation: 'none',
  },
];

for (const c of cases) {
  test(c.title, async () => {
    const home = makeHome('plim-motion-');
    if (c.settings) {
      const dir = join(home.home, 'config', 'gtk-4.0');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'settings.ini'), `[Settings]\n${c.settings}\n`);
    }
    const app = await App.start({ home });
    try {
      const seen = await app.script(`return {
        reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
        animation: getComputedStyle(document.getElementById('app'), '::after').animationName };`);
      assert.deepEqual(seen, { reduced: c.reduced, animation: c.animation });
    } finally {
      await app.close();
    }
  });
}
