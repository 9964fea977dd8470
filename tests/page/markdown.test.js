// The Markdown renderer: each substitution step with its edge cases, the address check, and the
// safety of the output for hostile input (it is assigned as innerHTML).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderMarkdown } from '../../page/markdown.js';
import { scanHtml, randomDocument } from './markdown-scan.js';

const link = (href, text) => `<a href="${href}" target="_blank" rel="noopener">${text}</a>`;
const DONE = '<input type="checkbox" checked disabled>';
const OPEN = '<input type="checkbox" disabled>';

function check(cases) {
  for (const [name, input, want] of cases) assert.equal(renderMarkdown(input), want, name);
}

test('text is escaped and never becomes markup', () => {
  check([
    ['signs', `<b>x</b> & "q" 'a'`, '<p>&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;</p>'],
    ['a script tag', '<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['a reference stays as typed', '&lt;&amp;', '<p>&amp;lt;&amp;amp;</p>'],
    ['empty body', '', ''],
  ]);
});

test('any value renders as its text and nothing throws', () => {
  assert.equal(renderMarkdown(42), '<p>42</p>');
  assert.equal(renderMarkdown(null), '<p>null</p>');
  assert.equal(renderMarkdown(undefined), '<p>undefined</p>');
  assert.equal(renderMarkdown({ toString: () => '# T' }), '<h1>T</h1>');
  assert.equal(renderMarkdown(Object.create(null)), '');
  assert.equal(renderMarkdown({ toString: () => { throw new Error('no text'); } }), '');
  assert.equal(renderMarkdown(Symbol('s')), '<p>Symbol(s)</p>');
});

test('fenced code blocks', () => {
  check([
    ['language word dropped, blank line kept', '```js\nline1\n\nline3\n```', '<pre><code>line1\n\nline3</code></pre>'],
    ['a capital keeps the word as code', '```JS\nx\n```', '<pre><code>JS\nx</code></pre>'],
    ['word taken up to its lower-case letters', '```c++\nx```', '<pre><code>++\nx</code></pre>'],
    ['leading space kept, trailing trimmed', '```\n  a\n\n \n```', '<pre><code>  a</code></pre>'],
    ['code stays escaped', '```\n<a href="x">\n```', '<pre><code>&lt;a href=&quot;x&quot;&gt;</code></pre>'],
    ['mid-line fence', 'say ```1 + 1``` now', '<p>say <pre><code>1 + 1</code></pre> now</p>'],
    ['no closing fence', '```js\ncode', '<p>```js</p>\n<p>code</p>'],
    ['later steps apply inside', '```\nfirst\n# head\n**b**\n```', '<pre><code>first\n<h1>head</h1>\n<strong>b</strong></code></pre>'],
    ['lines inside get no paragraph', '```\na\n\nb\n```\nafter', '<pre><code>a\n\nb</code></pre>\n<p>after</p>'],
    ['two blocks', '```\na\n```\nmid\n```\nb\n```', '<pre><code>a</code></pre>\n<p>mid</p>\n<pre><code>b</code></pre>'],
    ['six backticks', '``````', '<pre><code></code></pre>'],
  ]);
});

test('inline code', () => {
  check([
    ['code', 'use `a < b` here', '<p>use <code>a &lt; b</code> here</p>'],
    ['empty pair', '``', '<p>``</p>'],
    ['no line break inside', '`a\nb`', '<p>`a</p>\n<p>b`</p>'],
    ['later steps apply inside', '`**x**`', '<p><code><strong>x</strong></code></p>'],
  ]);
});

test('headings', () => {
  check([
    ['levels', '# H1\n## H2\n###### H6', '<h1>H1</h1>\n<h2>H2</h2>\n<h6>H6</h6>'],
    ['seven marks', '####### seven', '<p>####### seven</p>'],
    ['no space', '#tag', '<p>#tag</p>'],
    ['exactly one space taken', '##  two', '<h2> two</h2>'],
    ['a lone mark joins the next line', '#\nTitle', '<h1>Title</h1>'],
    ['not at line start', 'a # b', '<p>a # b</p>'],
  ]);
});

test('bold, italic and strikethrough', () => {
  check([
    ['bold both ways', '**b** and __u__', '<p><strong>b</strong> and <strong>u</strong></p>'],
    ['shortest run', '**a** x **b**', '<p><strong>a</strong> x <strong>b</strong></p>'],
    ['no bold across lines', '**a\nb**', '<p>**a</p>\n<p>b**</p>'],
    ['italic both ways', '*i* and _u_', '<p><em>i</em> and <em>u</em></p>'],
    ['underscores inside a word', 'snake_case_name', '<p>snake<em>case</em>name</p>'],
    ['lone asterisks enclose italics', '2 * 3 * 4', '<p>2 <em> 3 </em> 4</p>'],
    ['bold first, then italic, even when they cross', '***x***', '<p><strong><em>x</strong></em></p>'],
    ['strike', '~~a~~b~~c~~', '<p><del>a</del>b<del>c</del></p>'],
    ['single tildes', '~a~', '<p>~a~</p>'],
  ]);
});

test('horizontal rules', () => {
  check([
    ['every sign and a mix', '---\n***\n___\n-*_-', '<hr>\n<hr>\n<hr>\n<hr>'],
    ['two signs', '--', '<p>--</p>'],
    ['spaces make a bullet', '- - -', '<ul><li>- -</li></ul>'],
    ['bold consumes it first', '*****', '<p><strong>*</strong></p>'],
    ['not a whole line', 'a ---', '<p>a ---</p>'],
  ]);
});

test('images and links', () => {
  check([
    ['image', '![alt](pic.png)', '<img alt="alt" src="pic.png">'],
    ['empty alt, text after the image stays unwrapped', '![](x.png) tail', '<img alt="" src="x.png"> tail'],
    ['alt keeps earlier markup as text', '![a *b* "c"](p.png)', '<img alt="a <em>b</em> &quot;c&quot;" src="p.png">'],
    ['image address with a space', '![a](x y)', '<img alt="a" src="#">'],
    ['image with a script address', '![a](javascript:alert(1))', '<img alt="a" src="#">)'],
    ['link', '[p](page)', `<p>${link('page', 'p')}</p>`],
    ['relative, slash and fragment', '[a](b/c) [d](/e) [f](#g)', `<p>${link('b/c', 'a')} ${link('/e', 'd')} ${link('#g', 'f')}</p>`],
    ['ampersand in a query', '[q](a?x=1&y=2)', `<p>${link('a?x=1&amp;y=2', 'q')}</p>`],
    ['cut at the first parenthesis', '[c](http://a/b(c)d)', `<p>${link('http://a/b(c', 'c')}d)</p>`],
    ['linked image', '[![i](i.png)](http://x)', `<p>${link('http://x', '<img alt="i" src="i.png">')}</p>`],
    ['empty text or address', '[]() [a]() ![b]()', '<p>[]() [a]() ![b]()</p>'],
    ['text may hold an opening bracket', '[[a](b)', `<p>${link('b', '[a')}</p>`],
    ['markup in the address', '[l](a_b_c)', `<p>${link('#', 'l')}</p>`],
    ['many openers, one link', '[[[[x](y)', `<p>${link('y', '[[[x')}</p>`],
  ]);
});

test('quoted lines', () => {
  check([
    ['each line its own quote', '> a\n> b', '<blockquote>a</blockquote>\n<blockquote>b</blockquote>'],
    ['a lone mark joins the next line', '>\nquoted', '<blockquote>quoted</blockquote>'],
    ['no nesting', '>> x', '<p>&gt;&gt; x</p>'],
    ['not at line start', 'a > b', '<p>a &gt; b</p>'],
  ]);
});

test('task items, bullet and numbered lists', () => {
  check([
    [
      'tasks group with bullets',
      '- [x] done\n- [X] Done\n- [ ] todo\n* [x] star',
      `<ul><li>${DONE} done</li>\n<li>${DONE} Done</li>\n<li>${OPEN} todo</li>\n<li>[x] star</li></ul>`,
    ],
    ['a list then a paragraph', '- a\n- b\n- c\ntext', '<ul><li>a</li>\n<li>b</li>\n<li>c</li></ul>\n<p>text</p>'],
    ['a blank line splits lists', '- a\n\n- b', '<ul><li>a</li></ul>\n\n<ul><li>b</li></ul>'],
    ['every bullet sign', '+ p\n* s\n- m', '<ul><li>p</li>\n<li>s</li>\n<li>m</li></ul>'],
    ['no space after the sign', '-x', '<p>-x</p>'],
    ['numbered', '1. a\n2. b\n3. c', '<ol><li>a</li>\n<li>b</li>\n<li>c</li></ol>'],
    ['numbers dropped', '7. seven\n42. answer', '<ol><li>seven</li>\n<li>answer</li></ol>'],
    ['mixed runs', '- a\n1. b\n2. c\n- d', '<ul><li>a</li></ul>\n<ol><li>b</li>\n<li>c</li></ol>\n<ul><li>d</li></ul>'],
    ['no space after the point', '1.x', '<p>1.x</p>'],
    ['empty task becomes a bullet', '- [x] ', '<ul><li>[x] </li></ul>'],
  ]);
});

test('tables', () => {
  const table = (head, rows) =>
    `<table><thead><tr>${head.map((c) => `<th>${c}</th>`).join('')}</tr></thead><tbody>` +
    rows.map((r) => `<tr>${r.map((c) => `<td>${c}</td>`).join('')}</tr>`).join('') +
    '</tbody></table>';
  check([
    ['the line after joins the table', '|a|b|\n|---|:-:|\n|1|2|\n|3|4|\nafter', table(['a', 'b'], [['1', '2'], ['3', '4']]) + 'after'],
    ['separator with spaces', '|a|b|\n| --- | --- |\n|1|2|', '<p>|a|b|</p>\n<p>| --- | --- |</p>\n<p>|1|2|</p>'],
    ['blank cells and empty pieces', '| a |   | b |\n|-|-|-|\n|x||y|', table(['a', '', 'b'], [['x', 'y']])],
    ['bars in inline code split cells', '|`a|b`|\n|-|\n|c|', table(['<code>a', 'b</code>'], [['c']])],
    ['a body line ending mid-line', '|h|\n|-|\n|a|b\nnext', table(['h'], [['a']]) + 'b\n<p>next</p>'],
    ['no body line', '|h|\n|-|\ntext', '<p>|h|</p>\n<p>|-|</p>\n<p>text</p>'],
    ['two tables', '|a|\n|-|\n|1|\n\n|b|\n|-|\n|2|', table(['a'], [['1']]) + '\n' + table(['b'], [['2']])],
    ['image with a bar in its alt', '|![a|b](c)|\n|-|\n|x|', table(['<img alt="a|b" src="c">'], [['x']])],
  ]);
});

test('paragraphs', () => {
  check([
    ['blank lines stay empty', 'a\n\n  \nb', '<p>a</p>\n\n\n<p>b</p>'],
    ['wrapped untrimmed', '  indented', '<p>  indented</p>'],
    ['inline markup is wrapped', '**b** then', '<p><strong>b</strong> then</p>'],
  ]);
});

test('addresses: what is kept and what becomes "#"', () => {
  const cases = [
    ['page', 'page'],
    ['  page  ', 'page'],
    ['/abs/path', '/abs/path'],
    ['#frag', '#frag'],
    ['http://x.y/z?q=1', 'http://x.y/z?q=1'],
    ['HTTPS://X.Y', 'HTTPS://X.Y'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['MailTo:a@b.c', 'MailTo:a@b.c'],
    ['a?x=1&y=2', 'a?x=1&amp;y=2'],
    ['a&copy;b', 'a\u00a9b'],
    ['a&copy=1', 'a&amp;copy=1'], // a legacy name before "=" stays literal in attributes
    ['a&copy-1', 'a\u00a9-1'],
    ['&bogus;x', '&amp;bogus;x'],
    ['&amp;amp;x', '&amp;x'],
    ['x&#128;', 'x\u20ac'],
    ['x&#x81;', 'x\u0081'],
    ['x&#0;', 'x\ufffd'],
    ['x&#xD800;', 'x\ufffd'],
    ['x&#x110000;', 'x\ufffd'],
    ['x&#99999999999999999999;', 'x\ufffd'],
    ['&#x3A;x', ':x'], // a colon with nothing before it names no scheme
    ['1&#x3A;x', '1:x'],
    ['&fjlig;x', 'fjx'],
    ['&nbsp;x', '\u00a0x'],
    ['ftp:/x', '#'],
    ['http:x', '#'],
    ['http:/x', '#'],
    ['javascript:alert', '#'],
    ['JaVaScRiPt:x', '#'],
    ['data:text/html,x', '#'],
    ['vbscript:x', '#'],
    ['file:///etc/passwd', '#'],
    ['a+b.c-d:x', '#'],
    ['&#106;avascript:x', '#'],
    ['&#106avascript:x', '#'],
    ['&#x6A;avascript:x', '#'],
    ['&#X6a;avascript:x', '#'],
    ['&#0000106;avascript:x', '#'],
    ['javascript&colon;x', '#'],
    ['javascript&#58x', '#'],
    ['&amp;#106;avascript:x', '#'],
    ['java&Tab;script:x', '#'],
    ['java&NewLine;script:x', '#'],
    ['java&#9;script:x', '#'],
    ['&#32;javascript:x', '#'],
    ['&#x01;javascript:x', '#'],
    ['a b', '#'],
    ['a"b', '#'],
    ["a'b", '#'],
    ['a`b', '#'],
    ['a\\b', '#'],
    ['a<b', '#'],
    ['a>b', '#'],
    ['a&quot;b', '#'],
    ['a&lpar;b&rpar;&lsqb;&rsqb;', 'a(b)[]'],
    ['&amp;amp;amp;amp;x', '#'], // references nested deeper than any real address needs
    ['x\u0000', '#'],
    ['\u007f', '\u007f'],
  ];
  for (const [address, href] of cases) {
    assert.equal(renderMarkdown(`[t](${address})`), `<p>${link(href, 't')}</p>`, address);
  }
});

test('a single tag is never rewritten inside by a later step', () => {
  check([
    ['a link opener inside an image alt', '![[t](u1)](u2)', '<img alt="[t" src="u1">](u2)'],
    ['a link opener inside an image address', '![a](x[y)](z)', '<img alt="a" src="x[y">](z)'],
    ['a bullet line inside an alt', '![a\n* b](u)', '<img alt="a\n* b" src="u">'],
    ['a quote inside an alt', '![a\n> b](u)', '<img alt="a\n&gt; b" src="u">'],
    ['typed control characters next to images', 'a\x1f0\x1f> ![i](p)\x1f', '<p>a\x1f0\x1f&gt; <img alt="i" src="p">\x1f</p>'],
    [
      'a link address aimed at an attribute',
      '![[x](onerror=alert(1)//)](u)',
      '<img alt="[x" src="onerror=alert(1">//)](u)',
    ],
  ]);
});

test('hostile input yields only the renderer\'s own elements, attributes and checked addresses', () => {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const seen = new Set();
  for (let i = 0; i < 4000; i++) {
    const doc = randomDocument(random);
    const html = renderMarkdown(doc);
    const problems = scanHtml(html, seen);
    if (problems.length) assert.fail(`${JSON.stringify(doc)}\n=> ${JSON.stringify(html)}\n${problems.join('\n')}`);
  }
  // The generator reached every kind of element, so the scan had something to look at.
  for (const tag of ['a', 'img', 'input', 'table', 'ul', 'ol', 'pre', 'blockquote', 'h1', 'em', 'strong', 'del', 'hr']) {
    assert.ok(seen.has(tag), `no <${tag}> produced`);
  }
});

test('the scanner itself catches what it is meant to catch', () => {
  const bad = [
    '<script>x</script>',
    '<img src="x" onerror="alert(1)">',
    '<a href="javascript:x" target="_blank" rel="noopener">t</a>',
    '<a href="java&#115;cript:x" target="_blank" rel="noopener">t</a>',
    '<img alt="a" src="a b">',
    '<p style="x">t</p>',
    '<img alt="<a href="x">',
    '<p>a < b</p>',
    '<a href="x" target="_self" rel="noopener">t</a>',
  ];
  for (const html of bad) assert.notDeepEqual(scanHtml(html), [], html);
  assert.deepEqual(scanHtml(`<p>${link('http://x', '<img alt="a <em>b</em>" src="i.png">')}</p>`), []);
});

// A long body dense with marks is written out differently from a short one (see ByteOutput in the
// renderer); either way a body of repeated lines renders as each line does on its own.
test('a long body dense with marks renders line by line like a short one', () => {
  const lines = [
    '**b** *i* __u__ _e_ ~~d~~ `c` <&"\'>',
    '*a*b*c*d*e*f* **x** é 😀 日本',
    '<<>>&&""\'\' * _ ** __',
    '# h *i* [l](https://e.com/?a=1&b=2) ![p](x.png)',
    'lone \ud83d surrogate *i* **b**',
    '|a|',
    '',
  ];
  for (const line of lines) {
    const one = renderMarkdown(line);
    const count = Math.ceil(600_000 / (line.length + 1));
    assert.ok(renderMarkdown(`${line}\n`.repeat(count)) === `${one}\n`.repeat(count), line);
  }
  // One line of a million marks, against the same marks rendered a thousand at a time (these
  // units pair up within each thousand).
  for (const unit of ['*', '_', '<&"\'>']) {
    const chunk = unit.repeat(Math.ceil(1000 / unit.length)).slice(0, 1000);
    const inner = renderMarkdown(chunk).slice(3, -4);
    assert.ok(renderMarkdown(chunk.repeat(1000)) === `<p>${inner.repeat(1000)}</p>`, unit);
  }
});
