// Line differences between two texts (Myers' O(ND) algorithm), for showing an earlier version
// of a note against its current text. Imports nothing, so it runs in the page and in Node alike.

// Past this many inserted plus deleted lines the middle of the texts is no longer matched line by
// line: the search costs O((N+M)·D) time and O(D²) memory, which stays within tens of
// milliseconds and a few megabytes up to here. Past it the differing middle counts as replaced.
export const MAX_EDITS = 2000;

// A text's lines: split on "\n" (a "\r" before it stays with the line). The empty text has none.
export function splitLines(text) {
  const s = String(text ?? '');
  return s === '' ? [] : s.split('\n');
}

// The lines of `after` against those of `before`: { ops, exact }. ops lists every line of both
// in reading order, each { kind, text } where kind is 'same' (in both), 'del' (only in before) or
// 'add' (only in after); within a changed run the removed lines come before the added ones. exact
// is false when more than maxEdits lines differ: the run between the common start and end is then
// given as all removed and all added rather than matched line by line.
export function diffLines(before, after, maxEdits = MAX_EDITS) {
  const a = splitLines(before);
  const b = splitLines(after);
  // Lines become small integers so that the search compares numbers, not strings.
  const codes = new Map();
  const code = (line) => {
    let c = codes.get(line);
    if (c === undefined) {
      c = codes.size;
      codes.set(line, c);
    }
    return c;
  };
  const A = Int32Array.from(a, code);
  const B = Int32Array.from(b, code);
  let head = 0;
  while (head < A.length && head < B.length && A[head] === B[head]) head++;
  let endA = A.length;
  let endB = B.length;
  while (endA > head && endB > head && A[endA - 1] === B[endB - 1]) {
    endA--;
    endB--;
  }
  const ops = [];
  for (let i = 0; i < head; i++) ops.push({ kind: 'same', text: a[i] });
  const middle = middleOps(A.subarray(head, endA), B.subarray(head, endB), maxEdits);
  let exact = true;
  if (middle === null) {
    exact = false;
    for (let i = head; i < endA; i++) ops.push({ kind: 'del', text: a[i] });
    for (let j = head; j < endB; j++) ops.push({ kind: 'add', text: b[j] });
  } else {
    for (const [kind, i, j] of middle) {
      ops.push({ kind, text: kind === 'add' ? b[head + j] : a[head + i] });
    }
  }
  for (let i = endA; i < a.length; i++) ops.push({ kind: 'same', text: a[i] });
  return { ops, exact };
}

// How many lines ops adds and removes: { added, removed }.
export function countChanges(ops) {
  let added = 0;
  let removed = 0;
  for (const op of ops) {
    if (op.kind === 'add') added++;
    else if (op.kind === 'del') removed++;
  }
  return { added, removed };
}

// The shortest edit script from A to B as [kind, indexInA, indexInB] triples in order, or null
// when it needs more than maxEdits insertions and deletions.
function middleOps(A, B, maxEdits) {
  const n = A.length;
  const m = B.length;
  if (n === 0 || m === 0) {
    if (n + m > maxEdits) return null;
    const out = [];
    for (let i = 0; i < n; i++) out.push(['del', i, 0]);
    for (let j = 0; j < m; j++) out.push(['add', 0, j]);
    return out;
  }
  const max = n + m;
  const off = max + 1;
  const v = new Int32Array(2 * max + 3);
  // trace[d] holds the furthest x on each diagonal k in -d-1..d+1 before round d.
  const trace = [];
  const limit = Math.min(max, maxEdits);
  for (let d = 0; d <= limit; d++) {
    trace.push(v.slice(off - d - 1, off + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && A[x] === B[y]) {
        x++;
        y++;
      }
      v[off + k] = x;
      if (x >= n && y >= m) return backtrack(trace, n, m);
    }
  }
  return null;
}

function backtrack(trace, n, m) {
  const out = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0; d--) {
    const row = trace[d];
    const at = (k) => row[k + d + 1];
    const k = x - y;
    const prevK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      x--;
      y--;
      out.push(['same', x, y]);
    }
    if (d > 0) {
      if (x === prevX) out.push(['add', x, prevY]);
      else out.push(['del', prevX, y]);
    }
    x = prevX;
    y = prevY;
  }
  out.reverse();
  // Within each changed run, removed lines first, then added ones.
  for (let s = 0; s < out.length; ) {
    if (out[s][0] === 'same') {
      s++;
      continue;
    }
    let e = s;
    while (e < out.length && out[e][0] !== 'same') e++;
    const run = out.slice(s, e);
    const dels = run.filter((op) => op[0] === 'del');
    const adds = run.filter((op) => op[0] === 'add');
    out.splice(s, e - s, ...dels, ...adds);
    s = e;
  }
  return out;
}
