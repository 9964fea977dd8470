// Test helpers for the renderer's output: a strict scanner of its small HTML grammar and a
// generator of hostile Markdown. Shared by the Node test and the Chromium test.

// Elements the renderer may make, with the attributes each may carry.
export const ALLOWED = {
  p: [], pre: [], code: [], h1: [], h2: [], h3: [], h4: [], h5: [], h6: [], strong: [], em: [],
  del: [], hr: [], blockquote: [], li: [], ul: [], ol: [], table: [], thead: [], tbody: [],
  tr: [], th: [], td: [],
  img: ['alt', 'src'],
  a: ['href', 'target', 'rel'],
  input: ['type', 'checked', 'disabled'],
};
const FIXED = { target: '_blank', rel: 'noopener', type: 'checkbox', checked: null, disabled: null };

// An address the page may hold: "#", or text with no control, space, quote, backtick, backslash
// or angle bracket that names no scheme but http, https or mailto.
export function addressIsSafe(url) {
  if (url === '#') return true;
  if (url === '' || /[\x00-\x20"'`\\<>]/.test(url)) return false;
  if (/^[a-z][a-z0-9+.-]*:/i.test(url)) return /^(?:https?:\/\/|mailto:)/i.test(url);
  return true;
}

// One attribute: a space, a lower-case name, optionally a double-quoted value.
const ATTRIBUTE = / ([a-z]+)(?:="([^"]*)")?(?=[ >])/y;

const REFS = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };

// Decodes an attribute value as written by the renderer, which escapes every "&" it writes:
// any other reference means something escaped the escaping. Returns null then.
function decodeValue(raw) {
  let bad = false;
  const text = raw.replace(/&[^&]*/g, (m) => {
    for (const [ref, ch] of Object.entries(REFS)) if (m.startsWith(ref)) return ch + m.slice(ref.length);
    bad = true;
    return m;
  });
  return bad ? null : text;
}

/**
 * Scans renderer output and returns a list of problems (empty when it is sound). Every "<" must
 * open or close an allowed element; attributes must be allowed for their element, fixed ones
 * must have their value, and every href and src must be a safe address. Adds each element name
 * found to `seen` when given.
 */
export function scanHtml(html, seen = new Set()) {
  const problems = [];
  let i = 0;
  for (;;) {
    const lt = html.indexOf('<', i);
    if (lt < 0) break;
    const close = /^<\/([a-z][a-z0-9]*)>/.exec(html.slice(lt, lt + 16));
    if (close) {
      if (!(close[1] in ALLOWED)) problems.push(`closing tag ${close[1]}`);
      i = lt + close[0].length;
      continue;
    }
    const open = /^<([a-z][a-z0-9]*)/.exec(html.slice(lt, lt + 16));
    if (!open || !(open[1] in ALLOWED)) {
      problems.push(`stray or unknown tag at ${lt}: ${JSON.stringify(html.slice(lt, lt + 30))}`);
      i = lt + 1;
      continue;
    }
    const name = open[1];
    seen.add(name);
    let p = lt + open[0].length;
    const attrs = new Map();
    for (;;) {
      if (html[p] === '>') {
        p++;
        break;
      }
      ATTRIBUTE.lastIndex = p;
      const a = ATTRIBUTE.exec(html);
      if (!a) {
        problems.push(`malformed <${name}> at ${p}: ${JSON.stringify(html.slice(lt, p + 30))}`);
        break;
      }
      attrs.set(a[1], a[2] === undefined ? null : a[2]);
      p += a[0].length;
    }
    i = p;
    for (const [attr, value] of attrs) {
      if (!ALLOWED[name].includes(attr)) {
        problems.push(`<${name}> carries ${attr}`);
        continue;
      }
      if (attr in FIXED && value !== FIXED[attr]) problems.push(`<${name}> ${attr}=${value}`);
      if (attr === 'href' || attr === 'src' || attr === 'alt') {
        const decoded = value === null ? null : decodeValue(value);
        if (decoded === null) problems.push(`<${name}> ${attr} holds an unexpected reference: ${value}`);
        else if (attr !== 'alt' && !addressIsSafe(decoded)) problems.push(`<${name}> ${attr}=${JSON.stringify(decoded)}`);
      }
    }
    if (name === 'input' && !attrs.has('disabled')) problems.push('<input> not disabled');
  }
  return problems;
}

// Pieces of hostile Markdown: every marker of every step, character references that spell
// schemes and separators, quotes, controls and raw markup.
export const HOSTILE_FRAGMENTS = [
  '[', ']', '(', ')', '![', '](', '[x](', '![a](', ')', '`', '```', '```js\n', '*', '**', '_', '__',
  '~~', '\n', '\n\n', '\n# ', '\n## ', '#', '\n> ', '>', '\n- ', '\n- [x] ', '\n- [ ] ', '\n* ',
  '\n1. ', '|', '\n|a|b|\n|-|-|\n|c|d|\n', '\n---\n', '\t', ' ', '"', "'", '<', '&', '&amp;',
  '&#106;', '&#x6A', '&#0;', '&#128;', '&colon;', '&Tab;', '&NewLine;', '&quot;', '&lpar;',
  'javascript:', 'JaVaScRiPt:', 'java', 'script:', 'alert(1)', 'onerror=', 'style=',
  ' onload=x ', 'http://x', 'https://e.com/a?b=1&c=2', 'mailto:a@b', 'data:text/html,', '//',
  '<img src=x onerror=alert(1)>', '<script>', '</a>', '\x00', '\x1f', '\u2028', '\r', 'a', 'b',
  'word', '0', 'x.png', '\\', '\x1f0\x1f>',
];

// A random hostile document: fragments nested inside links, images, emphasis, line markers and
// tables, so that markers of different steps overlap. `random` gives numbers in [0, 1).
export function randomDocument(random, depth = 4) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const inner = () => randomDocument(random, depth - 1);
  if (depth <= 0 || random() < 0.25) return pick(HOSTILE_FRAGMENTS);
  const doc = pick([
    () => `[${inner()}](${inner()})`,
    () => `![${inner()}](${inner()})`,
    () => inner() + inner(),
    () => inner() + inner() + inner(),
    () => pick(MARKS) + inner() + pick(MARKS),
    () => `\n${pick(LINE_STARTS)}${inner()}`,
    () => `\n|${inner()}|${inner()}|\n|-|:-:|\n|${inner()}|\n`,
  ])();
  // Now and then drop one character, so that pairs break.
  if (doc.length > 1 && random() < 0.2) {
    const at = Math.floor(random() * doc.length);
    return doc.slice(0, at) + doc.slice(at + 1);
  }
  return doc;
}

const MARKS = ['**', '__', '*', '_', '~~', '`', '```'];
const LINE_STARTS = ['# ', '###### ', '#\n', '> ', '&gt; ', '- ', '* ', '- [x] ', '- [ ] ', '1. ', '|', '---\n', ''];
