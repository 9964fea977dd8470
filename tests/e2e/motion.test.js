// The scan line as the user sees it: in the program the window draws it (the page's own CSS sweep
// does not run there). On a default desktop a faint line sweeps down the page for about 6 s of
// every 12; where GTK is told not to animate (as the desktop's "reduce animation" switch does)
// nothing moves. Watched through screenshots of one column of the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { App, makeHome } from './lib.js';

const run = promisify(execFile);

// Blue values of the screen's column x from row top, height rows long.
async function column(x, top, height) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `1x${height}+${x}+${top}`, '-depth', '8', 'txt:-'], {
    maxBuffer: 1 << 22,
  });
  return stdout
    .split('\n')
    .slice(1)
    .filter(Boolean)
    .map((line) => Number(line.match(/\((\d+),(\d+),(\d+)/)[3]));
}

// Samples the column for ms: [{at, row}] with row the page row of the line, or null.
async function watch(app, ms) {
  const origin = await app.pageOrigin();
  const [width, height] = await app.script('return [window.innerWidth, window.innerHeight];');
  const x = origin.x + width - 40; // the empty right side of the main area
  const samples = [];
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const at = Date.now();
    const blue = await column(x, origin.y, height);
    const base = [...blue].sort((a, b) => a - b)[Math.floor(blue.length / 2)];
    let row = 0;
    for (let y = 1; y < blue.length; y++) if (blue[y] > blue[row]) row = y;
    // The line is 15 % accent (blue 46 over the page's 9); counted once at least a quarter shows.
    samples.push({ at, row: blue[row] >= base + 10 ? row : null });
  }
  return samples;
}

// Runs of samples with and without the line: {seen, from, to, shortest, longest} where shortest
// is the span from the first to the last sample and longest the span between the samples around
// the run (null at the ends of the watch).
function stretches(samples) {
  const runs = [];
  for (let i = 0; i < samples.length; ) {
    let j = i;
    while (j + 1 < samples.length && (samples[j + 1].row !== null) === (samples[i].row !== null)) j++;
    runs.push({
      seen: samples[i].row !== null,
      rows: samples.slice(i, j + 1).map((s) => s.row),
      shortest: samples[j].at - samples[i].at,
      longest: i > 0 && j + 1 < samples.length ? samples[j + 1].at - samples[i - 1].at : null,
    });
    i = j + 1;
  }
  return runs;
}

async function startWith(settings) {
  const home = makeHome('plim-motion-');
  if (settings) {
    const dir = join(home.home, 'config', 'gtk-4.0');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'settings.ini'), `[Settings]\n${settings}\n`);
  }
  return App.start({ home });
}

const pageStyle = `return {
  reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
  animation: getComputedStyle(document.getElementById('app'), '::after').animationName };`;

test('the scan line sweeps down the page for half of every 12 s on a default desktop', async () => {
  const app = await startWith(null);
  try {
    assert.deepEqual(await app.script(pageStyle), { reduced: false, animation: 'none' });
    // 19 s hold a whole pass and a whole invisible half wherever the watch begins.
    const runs = stretches(await watch(app, 19000));
    const passes = runs.filter((r) => r.seen);
    assert.ok(passes.length > 0, 'the line never appeared');
    for (const pass of passes) {
      for (let k = 1; k < pass.rows.length; k++) {
        assert.ok(pass.rows[k] >= pass.rows[k - 1], `the line moved up: ${pass.rows.join(', ')}`);
      }
    }
    const whole = (seen) => runs.filter((r) => r.seen === seen && r.longest !== null);
    assert.ok(whole(true).length > 0 && whole(false).length > 0, JSON.stringify(runs));
    for (const r of whole(true)) {
      assert.ok(r.shortest <= 6400 && r.longest >= 5300, `a pass took ${r.shortest}–${r.longest} ms`);
      assert.ok(r.rows.length >= 3 && r.rows.at(-1) - r.rows[0] > 400, `rows ${r.rows.join(', ')}`);
    }
    for (const r of whole(false)) {
      assert.ok(r.shortest <= 6700 && r.longest >= 5600, `a rest took ${r.shortest}–${r.longest} ms`);
    }
  } finally {
    await app.close();
  }
});

test('the scan line stays still with animations off', async () => {
  const app = await startWith('gtk-enable-animations=false');
  try {
    assert.deepEqual(await app.script(pageStyle), { reduced: true, animation: 'none' });
    const samples = await watch(app, 13000);
    assert.ok(samples.length > 10, `only ${samples.length} samples`);
    assert.deepEqual(samples.filter((s) => s.row !== null), []);
  } finally {
    await app.close();
  }
});
