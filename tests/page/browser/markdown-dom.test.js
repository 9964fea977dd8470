// The renderer inside real Chromium: its output for hostile Markdown, parsed by the browser's own
// HTML parser, holds only the renderer's elements, attributes and safe addresses; and addresses
// written with character references are read the way the browser reads them.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './helpers.js';
import { ALLOWED, addressIsSafe, randomDocument } from '../markdown-scan.js';

const PAGE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../page');
const CSP = "default-src 'self'; script-src 'self'";

let server;
let origin;
let browser;
let page;

before(async () => {
  server = http.createServer((req, res) => {
    const headers = { 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' };
    if (req.url === '/markdown.js') {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/javascript; charset=utf-8' });
      res.end(fs.readFileSync(path.join(PAGE_DIR, 'markdown.js')));
    } else {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>renderer</title>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
  page = await (await browser.newContext()).newPage();
  await page.goto(`${origin}/`);
  // The module loads under the page's content-security policy, as in the program.
  await page.evaluate(async () => {
    window.md = await import('/markdown.js');
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

// Renders each document in the page and returns, per document, every element the browser's
// parser built from the output: [tag name, [[attribute, value], ...]].
function parseInBrowser(docs) {
  return page.evaluate((list) => {
    const parser = new DOMParser();
    return list.map((doc) => {
      const body = parser.parseFromString(window.md.renderMarkdown(doc), 'text/html').body;
      return [...body.querySelectorAll('*')].map((el) => [
        el.localName,
        [...el.attributes].map((a) => [a.name, a.value]),
      ]);
    });
  }, docs);
}

test('hostile Markdown parses into only the renderer\'s elements and safe addresses', async () => {
  let seed = 987654321;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const docs = Array.from({ length: 3000 }, () => randomDocument(random));
  const seen = new Set();
  const problems = [];
  for (let start = 0; start < docs.length; start += 500) {
    const batch = docs.slice(start, start + 500);
    const parsed = await parseInBrowser(batch);
    parsed.forEach((elements, i) => {
      for (const [tag, attrs] of elements) {
        seen.add(tag);
        const allowed = ALLOWED[tag];
        if (!allowed) {
          problems.push([batch[i], `element <${tag}>`]);
          continue;
        }
        for (const [name, value] of attrs) {
          if (!allowed.includes(name)) problems.push([batch[i], `<${tag}> ${name}="${value}"`]);
          else if ((name === 'href' || name === 'src') && !addressIsSafe(value)) {
            problems.push([batch[i], `<${tag}> ${name}="${value}"`]);
          }
        }
      }
    });
  }
  assert.deepEqual(problems.slice(0, 5), []);
  for (const tag of ['a', 'img', 'input', 'table', 'td', 'ul', 'ol', 'li', 'pre', 'code', 'blockquote', 'h1', 'em', 'strong', 'del', 'hr', 'p']) {
    assert.ok(seen.has(tag), `no <${tag}> was produced`);
  }
});

// Named references the renderer knows (names it does not know stay literal, which is safe and
// so not compared here), each tried with ";", and the legacy ones also without it
// (before "-", before "=" where attributes keep them literal, and before a letter).
const NAMES =
  'Tab NewLine excl quot QUOT num dollar percnt apos lpar rpar ast midast plus comma period sol ' +
  'colon semi lt LT equals gt GT quest commat lsqb lbrack bsol rsqb rbrack Hat lowbar UnderBar ' +
  'grave DiacriticalGrave lcub lbrace verbar vert VerticalLine rcub rbrace fjlig nvlt nvgt bne ' +
  'NonBreakingSpace COPY REG ZeroWidthSpace zwnj zwj lrm rlm NoBreak ensp emsp thinsp hairsp ' +
  'ndash mdash lsquo rsquo ldquo rdquo hellip nbsp iexcl copy not shy reg deg plusmn micro ' +
  'para middot frac12 Agrave AElig eacute szlig times divide yuml';
const LEGACY = 'quot QUOT lt LT gt GT COPY REG nbsp copy not reg eacute yuml szlig';

function referenceCases() {
  const refs = NAMES.split(' ').map((n) => `&${n};`);
  for (const n of LEGACY.split(' ')) refs.push(`&${n}-`, `&${n}=`, `&${n}z`);
  for (let c = 0; c < 0x100; c++) refs.push(`&#${c};`);
  refs.push(
    '&#x6A;', '&#X6a', '&#106', '&#0000106;', '&#xD800;', '&#xDFFF;', '&#x10FFFF;', '&#x110000;',
    '&#99999999999999;', '&#x1F600;', '&#xFFFE;', '&#;', '&#xg;', '&bogus;', '&colonx;', '&',
    '&;',
  );
  return refs;
}

test('references in addresses are read as the browser reads an attribute value', async () => {
  const refs = referenceCases();
  const results = await page.evaluate((list) => {
    const parser = new DOMParser();
    const hrefOf = (html) => parser.parseFromString(html, 'text/html').querySelector('a').getAttribute('href');
    return list.map((ref) => ({
      browser: hrefOf(`<a href="p${ref}q">t</a>`),
      rendered: hrefOf(window.md.renderMarkdown(`[t](p${ref}q)`)),
    }));
  }, refs);
  const wrong = [];
  results.forEach(({ browser, rendered }, i) => {
    // Text that still holds a reference after the browser's pass is decoded once more by the
    // renderer; those cases are covered by the Node tests.
    if (browser.includes('&')) return;
    const want = addressIsSafe(browser) ? browser : '#';
    if (rendered !== want) wrong.push(`${refs[i]}: browser ${JSON.stringify(browser)}, rendered ${JSON.stringify(rendered)}`);
  });
  assert.deepEqual(wrong, []);
});
