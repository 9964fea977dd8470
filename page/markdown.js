// Markdown to HTML for the preview: a fixed chain of substitutions over the HTML-escaped body,
// then a line-by-line paragraph step. The result is assigned as innerHTML, so every tag in it is
// made here and every address passes sanitizeUrl.

// ---- step output ----------------------------------------------------------------------------

// Joining many small strings builds a tree of string pieces that the garbage collector copies
// over and over while a step runs, once the tree outgrows its young generation: a large body
// made of little but marks yields hundreds of thousands of pieces. A step joins its pieces as
// strings; when it reaches MANY_PIECES pieces averaging at most DENSE characters in a body of
// at least LARGE characters, it hands what it has to a ByteOutput, which writes the rest as
// UTF-8 and decodes it once at the end. Text with a lone surrogate stays on strings, since
// UTF-8 cannot carry it.
const LARGE = 1 << 19;
const MANY_PIECES = 4096;
const DENSE = 48;
const ENCODER = new TextEncoder();
const DECODER = new TextDecoder();

// For a step of `text` that has joined MANY_PIECES pieces into `joined`: a ByteOutput that
// continues from it, or null when the step should go on joining strings.
function switchToBytes(text, joined) {
  if (text.length < LARGE || joined.length > DENSE * MANY_PIECES) return null;
  if (typeof text.isWellFormed !== 'function' || !text.isWellFormed()) return null;
  return new ByteOutput(text, joined);
}

class ByteOutput {
  constructor(text, joined) {
    this.text = text;
    this.bytes = new Uint8Array(Math.max(4 * text.length, 1 << 16));
    this.size = 0;
    this.write(joined);
  }

  // Appends a + b + c + d.
  add(a, b = '', c = '', d = '') {
    this.write(a);
    if (b !== '') this.write(b);
    if (c !== '') this.write(c);
    if (d !== '') this.write(d);
  }

  write(piece) {
    const n = piece.length;
    if (this.size + 3 * n > this.bytes.length) {
      const grown = new Uint8Array(Math.max(2 * this.bytes.length, this.size + 3 * n));
      grown.set(this.bytes.subarray(0, this.size));
      this.bytes = grown;
    }
    if (n > 24) {
      this.size += ENCODER.encodeInto(piece, this.bytes.subarray(this.size)).written;
      return;
    }
    const bytes = this.bytes;
    let size = this.size;
    for (let i = 0; i < n; i++) {
      const c = piece.charCodeAt(i);
      if (c >= 0x80) {
        this.size += ENCODER.encodeInto(piece, bytes.subarray(this.size)).written;
        return;
      }
      bytes[size++] = c;
    }
    this.size = size;
  }

  // The output with text.slice(start) appended.
  finish(start) {
    this.write(this.text.slice(start));
    return DECODER.decode(this.bytes.subarray(0, this.size));
  }
}

// "&" "<" ">" '"' "'" as references; a loop, since a body may be made of little else.
function escHtml(s) {
  let out = '';
  let pieces = 0;
  let bytes = null;
  let pos = 0;
  for (let i = 0; i < s.length; i++) {
    let ref;
    switch (s.charCodeAt(i)) {
      case 38: ref = '&amp;'; break;
      case 60: ref = '&lt;'; break;
      case 62: ref = '&gt;'; break;
      case 34: ref = '&quot;'; break;
      case 39: ref = '&#39;'; break;
      default: continue;
    }
    if (bytes !== null) {
      bytes.add(s.slice(pos, i), ref);
    } else {
      out += s.slice(pos, i) + ref;
      if (++pieces === MANY_PIECES) bytes = switchToBytes(s, out);
    }
    pos = i + 1;
  }
  if (bytes !== null) return bytes.finish(pos);
  return pos === 0 ? s : out + s.slice(pos);
}

// ---- character references, decoded as a browser decodes an attribute value ------------------

// Named references that spell ASCII characters (every one a scheme, a separator or a quote
// could be written with), a few that carry an ASCII sign, and the Latin-1 set. A name not in
// this table stays literal; that is safe because a lone "&" never starts a scheme.
const NAMED = new Map(
  Object.entries({
    Tab: '\t', NewLine: '\n', excl: '!', quot: '"', QUOT: '"', num: '#', dollar: '$',
    percnt: '%', amp: '&', AMP: '&', apos: "'", lpar: '(', rpar: ')', ast: '*', midast: '*',
    plus: '+', comma: ',', period: '.', sol: '/', colon: ':', semi: ';', lt: '<', LT: '<',
    equals: '=', gt: '>', GT: '>', quest: '?', commat: '@', lsqb: '[', lbrack: '[', bsol: '\\',
    rsqb: ']', rbrack: ']', Hat: '^', lowbar: '_', UnderBar: '_', grave: '`',
    DiacriticalGrave: '`', lcub: '{', lbrace: '{', verbar: '|', vert: '|', VerticalLine: '|',
    rcub: '}', rbrace: '}', fjlig: 'fj', nvlt: '<\u20d2', nvgt: '>\u20d2', bne: '=\u20e5',
    NonBreakingSpace: '\u00a0', COPY: '\u00a9', REG: '\u00ae', ZeroWidthSpace: '\u200b',
    NegativeVeryThinSpace: '\u200b', NegativeThinSpace: '\u200b',
    NegativeMediumSpace: '\u200b', NegativeThickSpace: '\u200b', zwnj: '\u200c',
    zwj: '\u200d', lrm: '\u200e', rlm: '\u200f', NoBreak: '\u2060', ensp: '\u2002',
    emsp: '\u2003', thinsp: '\u2009', hairsp: '\u200a', ndash: '\u2013', mdash: '\u2014',
    lsquo: '\u2018', rsquo: '\u2019', ldquo: '\u201c', rdquo: '\u201d', hellip: '\u2026',
  }),
);
// U+00A0 to U+00FF in order; these also decode without the final ";" (the legacy set).
const LATIN1 =
  'nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg macr deg ' +
  'plusmn sup2 sup3 acute micro para middot cedil sup1 ordm raquo frac14 frac12 frac34 iquest ' +
  'Agrave Aacute Acirc Atilde Auml Aring AElig Ccedil Egrave Eacute Ecirc Euml Igrave Iacute ' +
  'Icirc Iuml ETH Ntilde Ograve Oacute Ocirc Otilde Ouml times Oslash Ugrave Uacute Ucirc Uuml ' +
  'Yacute THORN szlig agrave aacute acirc atilde auml aring aelig ccedil egrave eacute ecirc ' +
  'euml igrave iacute icirc iuml eth ntilde ograve oacute ocirc otilde ouml divide oslash ' +
  'ugrave uacute ucirc uuml yacute thorn yuml';
const LEGACY = new Set(['amp', 'AMP', 'lt', 'LT', 'gt', 'GT', 'quot', 'QUOT', 'COPY', 'REG']);
LATIN1.split(' ').forEach((name, i) => {
  NAMED.set(name, String.fromCharCode(0xa0 + i));
  LEGACY.add(name);
});

// Numeric references to 0x80-0x9F mean the Windows-1252 characters (the five unassigned stay).
const WIN1252 = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039,
  0x152, 0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc,
  0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];

function fromCodePoint(n) {
  if (n === 0 || n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff) || Number.isNaN(n)) return '\ufffd';
  if (n >= 0x80 && n <= 0x9f) n = WIN1252[n - 0x80];
  return String.fromCodePoint(n);
}

const REFERENCE = /&(?:#[xX]([0-9a-fA-F]+);?|#([0-9]+);?|([A-Za-z0-9]+)(;?))/g;

// One decoding pass. A named reference without ";" is decoded only from the legacy set and not
// when "=" follows it, as in attribute values.
function decodeReferences(s) {
  if (!s.includes('&')) return s;
  return s.replace(REFERENCE, (whole, hex, dec, name, semi, at) => {
    if (hex !== undefined) return fromCodePoint(parseInt(hex, 16));
    if (dec !== undefined) return fromCodePoint(parseInt(dec, 10));
    if (semi) return NAMED.get(name) ?? whole;
    if (LEGACY.has(name) && s[at + whole.length] !== '=') return NAMED.get(name);
    return whole;
  });
}

// Decoding is repeated so that references the user typed (escaped once more with the body) are seen
// too; text that still changes after this many passes is refused.
const DECODE_PASSES = 4;

// The address of a link or image as written into its attribute: the checked text escaped, or
// "#" when it is empty, holds a control, space, quote, backtick, backslash or angle bracket, or
// names any scheme but http, https and mailto.
function sanitizeUrl(address) {
  let url = address.trim();
  for (let pass = 0; ; pass++) {
    const next = decodeReferences(url);
    if (next === url) break;
    if (pass === DECODE_PASSES) return '#';
    url = next;
  }
  if (url === '' || /[\x00-\x20<>"'`\\]/.test(url)) return '#';
  if (/^(?:https?:\/\/|mailto:)/i.test(url) || /^[#/]/.test(url)) return escHtml(url);
  if (/^[a-z][a-z0-9+.-]*:/i.test(url)) return '#';
  return escHtml(url);
}

// ---- the substitution steps ---------------------------------------------------------------------

// Images and link openings are kept out of the text as placeholders until the end, so that no
// later step can rewrite inside their attributes. A placeholder starts with "<img" or "<a",
// which the escaped text can never hold, so the user cannot forge one.
function keep(saved, kind, html) {
  saved.push(html);
  return `<${kind}\x1f${saved.length - 1}\x1f>`;
}

function restore(text, saved) {
  if (saved.length === 0) return text;
  let out = '';
  let pos = 0;
  let at = text.indexOf('\x1f');
  while (at >= 0) {
    const end = text.indexOf('\x1f', at + 1);
    if (end < 0) break;
    const start = text.startsWith('<img', at - 4) ? at - 4 : text.startsWith('<a', at - 2) ? at - 2 : -1;
    if (start < 0 || text[end + 1] !== '>') {
      at = end; // a control character the user typed
      continue;
    }
    out += text.slice(pos, start) + saved[Number(text.slice(at + 1, end))];
    pos = end + 2;
    at = text.indexOf('\x1f', pos);
  }
  return out + text.slice(pos);
}

// Three backticks, an optional lower-case language word (dropped), at most one line break, then
// the shortest run up to the next three backticks. Found with indexOf: once one fence has no
// closing one, no later fence can have one either.
function fencedCode(text) {
  let out = '';
  let pos = 0;
  for (;;) {
    const open = text.indexOf('```', pos);
    if (open < 0) break;
    let start = open + 3;
    let ch = text.charCodeAt(start);
    while (ch >= 97 && ch <= 122) ch = text.charCodeAt(++start); // a-z
    if (ch === 10) start++;
    const close = text.indexOf('```', start);
    if (close < 0) break;
    out += text.slice(pos, open) + '<pre><code>' + text.slice(start, close).trimEnd() + '</code></pre>';
    pos = close + 3;
  }
  return pos === 0 ? text : out + text.slice(pos);
}

// Inline code and italics: a one-character mark, one or more characters that are neither the
// mark nor a line break, the mark again. Scanned with indexOf, linear in the text.
function exclusivePairs(text, mark, open, close) {
  let out = '';
  let pieces = 0;
  let bytes = null;
  let pos = 0;
  let nl = -1; // first line break at or after the current start
  let s = text.indexOf(mark);
  while (s >= 0) {
    const c = text.indexOf(mark, s + 1);
    if (c < 0) break;
    if (nl < s) {
      nl = text.indexOf('\n', s);
      if (nl < 0) nl = text.length;
    }
    if (c === s + 1 || nl < c) {
      s = c; // no mark lies between, so the next try starts at c
      continue;
    }
    if (bytes !== null) {
      bytes.add(text.slice(pos, s), open, text.slice(s + 1, c), close);
    } else {
      out += text.slice(pos, s) + open + text.slice(s + 1, c) + close;
      if (++pieces === MANY_PIECES) bytes = switchToBytes(text, out);
    }
    pos = c + 1;
    s = text.indexOf(mark, pos);
  }
  if (bytes !== null) return bytes.finish(pos);
  return pos === 0 ? text : out + text.slice(pos);
}

// Bold and strikethrough: a two-character mark, the shortest run of one or more characters
// without a line break, the mark again. The next mark and line break after a start only move
// forward, so each is searched once per advance.
function shortestPairs(text, mark, open, close) {
  let out = '';
  let pieces = 0;
  let bytes = null;
  let pos = 0;
  let from = 0;
  let c = -1; // first mark at or after s + 3
  let nl = -1; // first line break at or after s + 2
  for (;;) {
    const s = text.indexOf(mark, from);
    if (s < 0) break;
    if (c < s + 3) {
      c = text.indexOf(mark, s + 3);
      if (c < 0) break;
    }
    if (nl < s + 2) {
      nl = text.indexOf('\n', s + 2);
      if (nl < 0) nl = text.length;
    }
    if (nl < c) {
      from = s + 1;
      continue;
    }
    if (bytes !== null) {
      bytes.add(text.slice(pos, s), open, text.slice(s + 2, c), close);
    } else {
      out += text.slice(pos, s) + open + text.slice(s + 2, c) + close;
      if (++pieces === MANY_PIECES) bytes = switchToBytes(text, out);
    }
    pos = from = c + 2;
  }
  if (bytes !== null) return bytes.finish(pos);
  return pos === 0 ? text : out + text.slice(pos);
}

// opener ("[" or "![") + text up to the first "]" + "](" + address up to the first ")".
// The first "]" and ")" after a position only move forward, so each is searched once per
// advance and the scan stays linear however many openers have no closer.
function bracketLinks(text, opener, allowEmptyText, make) {
  let out = '';
  let pos = 0;
  let from = 0;
  let bracket = -1;
  let paren = -1;
  for (;;) {
    const start = text.indexOf(opener, from);
    if (start < 0) break;
    const inner = start + opener.length;
    if (bracket < inner) {
      bracket = text.indexOf(']', inner);
      if (bracket < 0) break;
    }
    if ((bracket === inner && !allowEmptyText) || text[bracket + 1] !== '(') {
      from = start + 1;
      continue;
    }
    if (paren < bracket + 2) {
      paren = text.indexOf(')', bracket + 2);
      if (paren < 0) break;
    }
    if (paren === bracket + 2) {
      from = start + 1;
      continue;
    }
    out += text.slice(pos, start) + make(text.slice(inner, bracket), text.slice(bracket + 2, paren));
    pos = from = paren + 1;
  }
  return pos === 0 ? text : out + text.slice(pos);
}

const TASK_DONE = /^- \[[xX]\] ([^\n]+)/;
const TASK_OPEN = /^- \[ \] ([^\n]+)/;
// Runs of consecutive bullet-item lines (task items are bullet lines too), and of numbered ones.
// Each line of a run starts after a line break, so a run can be matched in only one way.
const BULLET_RUN = /(?<![^\n])[*+-] [^\n]+(?:\n[*+-] [^\n]+)*/g;
const NUMBERED_RUN = /(?<![^\n])[0-9]+\. [^\n]+(?:\n[0-9]+\. [^\n]+)*/g;

function bulletItem(line) {
  let m;
  if ((m = TASK_DONE.exec(line))) return `<li><input type="checkbox" checked disabled> ${m[1]}</li>`;
  if ((m = TASK_OPEN.exec(line))) return `<li><input type="checkbox" disabled> ${m[1]}</li>`;
  return `<li>${line.slice(2)}</li>`;
}

function numberedItem(line) {
  return `<li>${line.slice(line.indexOf(' ') + 1)}</li>`;
}

// Task, bullet and numbered items, each run of them wrapped in one list whose closing tag
// follows the last item on its line. Bullet lines are items before numbered ones are looked
// for, so a numbered line never joins a bullet list.
function lists(text) {
  const bullets = text.replace(BULLET_RUN, (run) => `<ul>${run.split('\n').map(bulletItem).join('\n')}</ul>`);
  return bullets.replace(NUMBERED_RUN, (run) => `<ol>${run.split('\n').map(numberedItem).join('\n')}</ol>`);
}

const SEPARATOR = /^\|(?:[-:]+\|)+$/;

function cells(line, tag) {
  return line
    .split('|')
    .filter((piece) => piece !== '')
    .map((piece) => `<${tag}>${piece.trim()}</${tag}>`)
    .join('');
}

// A header line "|...|", a separator line of "|---|" groups without spaces, then one or more
// body lines "|...|", each followed by at most one line break; all become one line. Only lines
// that start with "|" are tried.
function tables(text) {
  let out = '';
  let pos = 0; // start of the text not yet copied
  let line = text[0] === '|' ? 0 : nextBarLine(text, 0);
  while (line >= 0) {
    const end1 = text.indexOf('\n', line);
    const table = end1 < 0 ? null : tableAt(text, line, end1);
    if (table) {
      out += text.slice(pos, line) + table.html;
      pos = table.end;
      // The table may have ended mid-line; the next one needs a line start of its own.
      line = nextBarLine(text, pos - 1);
    } else {
      line = nextBarLine(text, line);
    }
  }
  return pos === 0 ? text : out + text.slice(pos);
}

function nextBarLine(text, from) {
  const i = text.indexOf('\n|', from);
  return i < 0 ? -1 : i + 1;
}

function tableAt(text, start, end1) {
  const header = text.slice(start, end1);
  if (header.length < 2 || header[0] !== '|' || header[header.length - 1] !== '|') return null;
  const end2 = text.indexOf('\n', end1 + 1);
  if (end2 < 0 || !SEPARATOR.test(text.slice(end1 + 1, end2))) return null;
  const rows = [];
  let p = end2 + 1;
  while (text[p] === '|') {
    let eol = text.indexOf('\n', p);
    if (eol < 0) eol = text.length;
    const last = text.lastIndexOf('|', eol - 1);
    if (last <= p) break;
    rows.push(text.slice(p, last + 1));
    p = last + 1 === eol && eol < text.length ? eol + 1 : last + 1;
  }
  if (rows.length === 0) return null;
  const body = rows.map((row) => `<tr>${cells(row, 'td')}</tr>`).join('');
  return {
    html: `<table><thead><tr>${cells(header.trim(), 'th')}</tr></thead><tbody>${body}</tbody></table>`,
    end: p,
  };
}

const BLOCK_START = /^<(?:h[1-6]|ul|ol|li|pre|blockquote|hr|table|thead|tbody|tr|th|td|img)/;

// Wraps every line in a paragraph except blank ones, block-level ones and the lines that
// continue a fenced code block (those after its opening line, up to its closing line).
function paragraphs(text) {
  let out = '';
  let pieces = 0;
  let bytes = null;
  let inFence = false;
  for (let start = 0; ; ) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end);
    const continues = inFence;
    // Only the last fence mark on a line decides whether a block is open after it.
    const open = line.lastIndexOf('<pre><code>');
    const close = line.lastIndexOf('</code></pre>');
    if (open !== close) inFence = open > close;
    // The line becomes before + line + after, or nothing when it holds only white space.
    let before = '';
    let kept = line;
    let after = '';
    if (!continues && line !== '') {
      // Trim only when the line may start with white space (most lines do not).
      const c = line.charCodeAt(0);
      const head = c <= 32 || c === 0xa0 || c >= 0x1680 ? line.trim() : line;
      if (head === '') {
        kept = '';
      } else if (head[0] !== '<' || !BLOCK_START.test(head)) {
        before = '<p>';
        after = '</p>';
      }
    }
    const last = end === text.length;
    const separator = last ? '' : '\n';
    if (bytes !== null) {
      bytes.add(before, kept, after, separator);
    } else {
      out += before + kept + after + separator;
      if (++pieces === MANY_PIECES) bytes = switchToBytes(text, out);
    }
    if (last) return bytes !== null ? bytes.finish(text.length) : out;
    start = end + 1;
  }
}

/**
 * Renders a note body as HTML. Any value is taken as text; never throws.
 */
export function renderMarkdown(src) {
  let text;
  try {
    text = String(src);
  } catch {
    return '';
  }
  const saved = [];
  let html = fencedCode(escHtml(text));
  html = exclusivePairs(html, '`', '<code>', '</code>');
  if (html.includes('#')) {
    html = html.replace(/(?<![^\n])(#{1,6})\s([^\n]+)/g, (_, marks, rest) => {
      const h = `h${marks.length}`;
      return `<${h}>${rest}</${h}>`;
    });
  }
  html = shortestPairs(html, '**', '<strong>', '</strong>');
  html = shortestPairs(html, '__', '<strong>', '</strong>');
  html = exclusivePairs(html, '*', '<em>', '</em>');
  html = exclusivePairs(html, '_', '<em>', '</em>');
  html = shortestPairs(html, '~~', '<del>', '</del>');
  html = html.replace(/(?<![^\n])[-*_]{3,}(?![^\n])/g, '<hr>');
  html = bracketLinks(html, '![', true, (alt, address) =>
    keep(saved, 'img', `<img alt="${alt}" src="${sanitizeUrl(address)}">`),
  );
  html = bracketLinks(
    html,
    '[',
    false,
    (label, address) =>
      keep(saved, 'a', `<a href="${sanitizeUrl(address)}" target="_blank" rel="noopener">`) +
      `${label}</a>`,
  );
  if (html.includes('&gt;')) html = html.replace(/(?<![^\n])&gt;\s([^\n]+)/g, '<blockquote>$1</blockquote>');
  html = lists(html);
  if (html.includes('|')) html = tables(html);
  html = paragraphs(html);
  return restore(html, saved);
}
