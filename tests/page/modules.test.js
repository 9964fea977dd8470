// The page's module graph has no cycle, only host.js reaches the host bridge (app.js aside, in
// step with it), every script is Latin-1 text, and the list's run-merging sort gives what a
// stable sort gives.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { sortByUpdated, sortRuns } from '../../page/sidebar.js';
import { byPinnedThenUpdated } from '../../page/state.js';
import { LAST_OPEN_NOTE } from '../../page/storage_keys.js';

const PAGE = path.join(import.meta.dirname, '..', '..', 'page');

test('no page module imports one that imports it back, however far round', () => {
  const graph = new Map();
  for (const file of fs.readdirSync(PAGE).filter((f) => f.endsWith('.js'))) {
    const source = fs.readFileSync(path.join(PAGE, file), 'utf8');
    const deps = [...source.matchAll(/^\s*(?:import|export)\b[^'"]*?from\s*'\.\/([\w-]+\.js)'/gm)].map((m) => m[1]);
    graph.set(file, deps);
  }
  assert.ok(graph.get('interface.js').includes('editor.js'), 'the import pattern reads the page modules');
  const state = new Map(); // file -> 'open' while on the path, 'done' after
  const visit = (file, trail) => {
    if (state.get(file) === 'done') return;
    assert.notEqual(state.get(file), 'open', `circular import: ${[...trail, file].join(' -> ')}`);
    state.set(file, 'open');
    for (const dep of graph.get(file) ?? []) visit(dep, [...trail, file]);
    state.set(file, 'done');
  };
  for (const file of graph.keys()) visit(file, []);
});

test('only host.js reads the host bridge, and app.js, which stands in for it at start, the same key', () => {
  const code = (file) => fs.readFileSync(path.join(PAGE, file), 'utf8').replace(/^\s*\/\/.*$/gm, '');
  const modules = fs.readdirSync(PAGE).filter((f) => f.endsWith('.js'));
  assert.deepEqual(modules.filter((f) => !['host.js', 'app.js'].includes(f) && /\bplimHost/.test(code(f))), []);
  const app = code('app.js');
  if (app.includes('localStorage')) assert.ok(app.includes(`'${LAST_OPEN_NOTE}'`), 'app.js reads LAST_OPEN_NOTE');
});

// A script with one character beyond Latin-1 is held as 16-bit text, and the web process then
// pages in JavaScriptCore's second, 16-bit parser for it (0.3 MB at idle): such characters are
// written as \u escapes in strings and left out of comments.
test('every script the page runs is Latin-1 text', () => {
  const scripts = fs.readdirSync(PAGE).filter((f) => f.endsWith('.js')).map((f) => path.join(PAGE, f));
  scripts.push(path.join(PAGE, '..', 'shell', 'bridge.js'));
  assert.ok(scripts.length > 20, 'the page folder is read');
  const beyond = scripts.flatMap((file) =>
    fs.readFileSync(file, 'utf8').split('\n')
      .map((line, i) => [line, i + 1])
      .filter(([line]) => /[^\u0000-\u00ff]/.test(line))
      .map(([line, n]) => `${path.basename(file)}:${n}: ${line.trim()}`));
  assert.deepEqual(beyond, []);
});

test('the run-merging sort equals a stable sort, ties kept in the given order', () => {
  let seed = 11;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  const cases = [[], [{ updatedAt: 5 }], Array.from({ length: 9 }, (_, i) => ({ updatedAt: i }))];
  for (let c = 0; c < 40; c++) {
    // A store-like order: a few runs, each newest first, with repeated times.
    const notes = [];
    for (let run = 0, runs = 1 + rnd(5); run < runs; run++) {
      let t = 50;
      for (let i = 0, n = rnd(30); i < n; i++) notes.push({ updatedAt: (t -= rnd(3)) });
    }
    cases.push(notes);
    cases.push(Array.from({ length: rnd(60) }, () => ({ updatedAt: rnd(10) }))); // no order at all
  }
  for (const notes of cases) {
    notes.forEach((n, i) => ((n.at = i), (n.pinned = n.updatedAt % 4 === 0)));
    const expected = notes.slice().sort((a, b) => b.updatedAt - a.updatedAt).map((n) => n.at);
    assert.deepEqual(sortByUpdated(notes).map((n) => n.at), expected);
    const pinnedFirst = notes.slice().sort(byPinnedThenUpdated).map((n) => n.at);
    assert.deepEqual(sortRuns(notes, byPinnedThenUpdated).map((n) => n.at), pinnedFirst);
  }
});
