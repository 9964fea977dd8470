// The line differences behind the history view: they rebuild both texts, are as short as a
// longest-common-subsequence says, keep removals before additions, and give up gracefully.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { diffLines, countChanges, splitLines } from '../../page/linediff.js';

// Length of a longest common subsequence of two line arrays (the textbook table).
function lcs(a, b) {
  let prev = new Array(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    const row = [0];
    for (let j = 1; j <= b.length; j++) {
      row[j] = a[i - 1] === b[j - 1] ? prev[j - 1] + 1 : Math.max(prev[j], row[j - 1]);
    }
    prev = row;
  }
  return prev[b.length];
}

// Checks what every answer must hold: the kept and removed lines give `before`, the kept and
// added ones give `after`, and (when exact) no line is removed and added that could have stayed.
function check(before, after) {
  const { ops, exact } = diffLines(before, after);
  const pick = (kinds) => ops.filter((op) => kinds.includes(op.kind)).map((op) => op.text);
  assert.deepEqual(pick(['same', 'del']), splitLines(before));
  assert.deepEqual(pick(['same', 'add']), splitLines(after));
  if (exact) assert.equal(pick(['same']).length, lcs(splitLines(before), splitLines(after)));
  for (let i = 1; i < ops.length; i++) {
    assert.ok(!(ops[i - 1].kind === 'add' && ops[i].kind === 'del'), 'removals come first in a run');
  }
  return ops;
}

test('a table of small cases', () => {
  const cases = [
    ['', '', [], { added: 0, removed: 0 }],
    ['', 'a', ['+a'], { added: 1, removed: 0 }],
    ['a\nb', '', ['-a', '-b'], { added: 0, removed: 2 }],
    ['a\nb\nc', 'a\nB\nc', [' a', '-b', '+B', ' c'], { added: 1, removed: 1 }],
    ['a\nb\nc', 'a\nc', [' a', '-b', ' c'], { added: 0, removed: 1 }],
    ['x\na\nb', 'a\nb\ny', ['-x', ' a', ' b', '+y'], { added: 1, removed: 1 }],
    ['<b>&amp;</b>\n', '<b>&amp;</b>\n<script>', [' <b>&amp;</b>', '-', '+<script>'], { added: 1, removed: 1 }],
    ['same\r\nline', 'same\nline', ['-same\r', '+same', ' line'], { added: 1, removed: 1 }],
  ];
  const mark = { same: ' ', add: '+', del: '-' };
  for (const [before, after, expected, counts] of cases) {
    const ops = check(before, after);
    assert.deepEqual(ops.map((op) => mark[op.kind] + op.text), expected, `${before} -> ${after}`);
    assert.deepEqual(countChanges(ops), counts);
  }
});

test('random texts: both sides rebuilt and the shortest script found', () => {
  let seed = 7;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  const words = ['a', 'b', 'c', 'd', ''];
  for (let c = 0; c < 300; c++) {
    const before = Array.from({ length: rnd(25) }, () => words[rnd(words.length)]);
    const after = before.slice();
    for (let e = rnd(8); e > 0; e--) {
      if (rnd(2) === 0 && after.length > 0) after.splice(rnd(after.length), 1);
      else after.splice(rnd(after.length + 1), 0, words[rnd(words.length)]);
    }
    check(before.join('\n'), after.join('\n'));
  }
});

test('a long note with a few edits is matched exactly; too many edits count as replaced', () => {
  const long = Array.from({ length: 20000 }, (_, i) => `line ${i}`);
  const edited = long.slice();
  edited.splice(10000, 1, 'changed');
  edited.splice(500, 0, 'inserted');
  const { ops, exact } = diffLines(long.join('\n'), edited.join('\n'));
  assert.equal(exact, true);
  assert.deepEqual(countChanges(ops), { added: 2, removed: 1 });

  const other = Array.from({ length: 3000 }, (_, i) => `other ${i}`);
  const replaced = diffLines(long.slice(0, 3000).join('\n'), other.join('\n'));
  assert.equal(replaced.exact, false);
  assert.deepEqual(countChanges(replaced.ops), { added: 3000, removed: 3000 });
  check(long.slice(0, 3000).join('\n'), other.join('\n'));
});
