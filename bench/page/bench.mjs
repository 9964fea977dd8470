// Page benchmarks: renderMarkdown on ordinary and backtracking-bait bodies, and the in-memory
// search over 10,000 notes. Prints the median milliseconds per case: wall-clock time and the
// process's CPU time (the second is steadier on a busy machine).
// Run: node bench/page/bench.mjs

import { performance } from 'node:perf_hooks';
import { renderMarkdown } from '../../page/markdown.js';
import { DB } from '../../page/db.js';

// Runs fn `runs` times; returns "wall / cpu" medians in milliseconds.
async function medians(fn, runs) {
  const wall = [];
  const cpu = [];
  for (let i = 0; i < runs; i++) {
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    await fn();
    wall.push(performance.now() - t0);
    const c = process.cpuUsage(c0);
    cpu.push((c.user + c.system) / 1000);
  }
  const mid = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)].toFixed(2);
  return `${mid(wall).padStart(8)} ${mid(cpu).padStart(8)}`;
}

// Repeats unit until the text is `size` characters long.
function fill(unit, size) {
  return unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
}

const NOTE = [
  '# Weekly notes',
  '',
  'Some **bold** text, some *italic* text, a `code span` and ~~struck~~ words.',
  'A [link](https://example.com/a?b=1&c=2) and an image ![alt](img/pic.png).',
  '',
  '- first item',
  '- [x] done task',
  '- [ ] open task',
  '1. one',
  '2. two',
  '',
  '> a quoted line',
  '',
  '|name|value|',
  '|---|---|',
  '|a|1|',
  '|b|2|',
  '',
  '```js',
  'const x = 1 < 2 && "q";',
  '```',
  '---',
  '',
].join('\n');

const BAIT = {
  ordinary: NOTE,
  stars: '*',
  'stars+text': '**a',
  underscores: '_',
  'open brackets': '[',
  'image openers': '![',
  'link middles': '](',
  'unclosed links': '[a](',
  backticks: '`',
  'fence + letters': null, // built below: one fence, a long language word, no closing fence
  bars: '|',
  'table-ish lines': '|a|\n',
  references: '[x](&amp;amp;#106;',
  'hash lines': '####### x\n',
  digits: '1234567890',
  'quotes and brackets': '<&"\'>',
};

const cases = [];
for (const size of [100_000, 1_000_000]) {
  for (const [name, unit] of Object.entries(BAIT)) {
    // A flat string, as a text field's value is (repeat() builds a rope).
    const body = JSON.parse(JSON.stringify(unit === null ? '```' + 'a'.repeat(size - 3) : fill(unit, size)));
    cases.push([`${name} ${size / 1000} KB`, body, size >= 1_000_000 ? 5 : 21]);
  }
}

// Reference for the renderer: one escaping pass over the same text (the least any renderer does).
const escapeOnly = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

console.log(`renderMarkdown, median ms ${'wall'.padStart(17)} ${'cpu'.padStart(8)}   reference: escaping only (wall, cpu)`);
for (const [name, body, runs] of cases) {
  renderMarkdown(body); // warm-up
  const ours = await medians(() => renderMarkdown(body), runs);
  console.log(`  ${name.padEnd(28)} ${ours}   ${await medians(() => escapeOnly(body), runs)}`);
}

// In-memory store: 10,000 notes of a few hundred characters to a few kilobytes.
const words = ['alpha', 'beta', 'gamma', 'delta', 'notes', 'meeting', 'Plan', 'road', 'trip', 'idea'];
let seed = 7;
const rand = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};
const docs = [];
for (let i = 0; i < 10_000; i++) {
  const len = 40 + rand(400);
  const body = Array.from({ length: len }, () => words[rand(words.length)]).join(' ');
  docs.push({
    id: `n${i}`,
    title: `Note ${i} ${words[rand(words.length)]}`,
    body,
    tags: [words[rand(words.length)], words[rand(words.length)]],
    pinned: rand(10) === 0,
    createdAt: 1_700_000_000_000 + i,
    updatedAt: 1_700_000_000_000 + rand(1_000_000),
  });
}
await DB.import(JSON.stringify({ notes: docs }));
const total = docs.reduce((s, d) => s + d.body.length, 0);
console.log(`DB.search over ${docs.length} notes (${(total / 1e6).toFixed(1)} MB of bodies), median ms` +
  '   reference: a bare substring filter over the same texts (wall, cpu)');
// Reference for the in-memory search: the bare filter it must do at least, on pre-lowered texts.
const lowered = docs.map((d) => `${d.title}\n${d.body}\n${d.tags.join(' ')}`.toLowerCase());
for (const q of ['meeting', 'zzz-no-match', 'trip', '']) {
  await DB.search(q);
  const ours = await medians(() => DB.search(q), 21);
  console.log(`  ${JSON.stringify(q).padEnd(28)} ${ours}   ${await medians(() => lowered.filter((t) => t.includes(q)), 21)}`);
}
console.log(`  ${'DB.list()'.padEnd(28)} ${await medians(() => DB.list(), 21)}`);
