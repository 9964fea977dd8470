// The page data layer: the in-memory backend, the routing to the host bridge, isNative (host.js,
// handed out by db.js too), the file wrappers and normalizeNote. Each test that needs an empty
// store imports a fresh module copy.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { isNative } from '../../page/host.js';

const DB_URL = new URL('../../page/db.js', import.meta.url).href;
let copies = 0;
const freshDb = () => import(`${DB_URL}?t=${++copies}`);

afterEach(() => {
  delete globalThis.window;
});

// A stand-in bridge that records every call and answers from `answers` (a function or value).
function fakeBridge(answer = () => null) {
  const calls = [];
  const invoke = (...args) => {
    calls.push(args);
    return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
  };
  return { calls, invoke };
}

const tick = () => new Promise((r) => setTimeout(r, 2));

test('a fresh in-memory store is empty and makes ids from a base-36 counter', async () => {
  const { DB } = await freshDb();
  assert.deepEqual(await DB.list(), []);
  const first = await DB.create();
  assert.match(first.id, /^mem-1-[0-9a-z]{0,5}$/);
  assert.deepEqual(Object.keys(first), ['id', 'title', 'body', 'tags', 'pinned', 'createdAt', 'updatedAt']);
  assert.equal(first.title, '');
  assert.equal(first.body, '');
  assert.deepEqual(first.tags, []);
  assert.equal(first.pinned, false);
  assert.equal(first.createdAt, first.updatedAt);
  assert.ok(Math.abs(first.createdAt - Date.now()) < 5000);
  const ids = [first.id];
  for (let i = 2; i <= 36; i++) ids.push((await DB.create()).id);
  assert.match(ids[9], /^mem-a-/);
  assert.match(ids[35], /^mem-10-/);
  assert.equal(new Set(ids).size, 36);
  assert.equal(await DB.get(first.id), first, 'get hands back the stored record itself');
  assert.equal(await DB.get('nope'), null);
});

test('a new id never takes the place of an imported note with the same id', async () => {
  const { DB } = await freshDb();
  const random = Math.random;
  Math.random = () => 0.5; // "0.i" in base 36: every id made is mem-<n>-i
  try {
    assert.equal(await DB.import(JSON.stringify([{ id: 'mem-1-i', title: 'kept', body: 'b' }])), 1);
    const made = await DB.create();
    assert.equal(made.id, 'mem-2-i');
    assert.equal((await DB.get('mem-1-i')).title, 'kept');
    assert.equal((await DB.list()).length, 2);
  } finally {
    Math.random = random;
  }
});

test('list puts pinned notes first, then the latest update, keeping insertion order on ties', async () => {
  const { DB } = await freshDb();
  const note = (id, pinned, updatedAt) => ({ id, body: '', pinned, createdAt: 1, updatedAt });
  await DB.import(
    JSON.stringify([note('a', false, 10), note('b', true, 5), note('c', false, 30), note('d', false, 10), note('e', true, 7)]),
  );
  assert.deepEqual((await DB.list()).map((n) => n.id), ['e', 'b', 'c', 'a', 'd']);
});

test('update replaces only the given fields and always touches updatedAt', async () => {
  const { DB } = await freshDb();
  const n = await DB.create();
  const before = n.updatedAt;
  await tick();
  const same = await DB.update({ id: n.id, title: 'T', body: 'B', pinned: true });
  assert.equal(same, n);
  assert.deepEqual([n.title, n.body, n.pinned], ['T', 'B', true]);
  assert.ok(n.updatedAt > before);
  await DB.update({ id: n.id, body: null });
  assert.deepEqual([n.title, n.body, n.pinned], ['T', null, true], 'absent keeps, null replaces');
  const stamp = n.updatedAt;
  await tick();
  await DB.update({ id: n.id });
  assert.ok(n.updatedAt > stamp);
  assert.equal(await DB.update({ id: 'missing', title: 'x' }), null);
  assert.equal((await DB.list()).length, 1, 'an unknown id creates nothing');
});

test('delete reports whether a note was removed', async () => {
  const { DB } = await freshDb();
  const n = await DB.create();
  assert.equal(await DB.delete(n.id), true);
  assert.equal(await DB.delete(n.id), false);
  assert.deepEqual(await DB.list(), []);
});

test('tags are normalised when added and compared exactly when removed', async () => {
  const { DB } = await freshDb();
  const n = await DB.create();
  assert.deepEqual(await DB.addTag(n.id, '  Road   Trip '), ['road-trip']);
  const stamp = n.updatedAt;
  await tick();
  assert.deepEqual(await DB.addTag(n.id, 'road trip'), ['road-trip']);
  assert.deepEqual(await DB.addTag(n.id, '   '), ['road-trip']);
  assert.deepEqual(await DB.addTag(n.id, undefined), ['road-trip']);
  assert.equal(n.updatedAt, stamp, 'nothing added, nothing touched');
  assert.deepEqual(await DB.addTag(n.id, 'Work'), ['road-trip', 'work']);
  assert.deepEqual(await DB.addTag(n.id, 0), ['road-trip', 'work', '0'], 'a value is taken as text');
  assert.equal(await DB.addTag(n.id, 'x'), n.tags, 'the stored array itself');

  const stamp2 = n.updatedAt;
  await tick();
  assert.deepEqual(await DB.removeTag(n.id, 'Road-Trip'), ['road-trip', 'work', '0', 'x']);
  assert.ok(n.updatedAt > stamp2, 'a removal that removes nothing still touches the note');
  assert.deepEqual(await DB.removeTag(n.id, 'road-trip'), ['work', '0', 'x']);
  assert.deepEqual(n.tags, ['work', '0', 'x']);

  assert.deepEqual(await DB.addTag('missing', 'a'), []);
  assert.deepEqual(await DB.removeTag('missing', 'a'), []);
});

test('search matches substrings of title, body and tags without regard to case', async () => {
  const { DB } = await freshDb();
  await DB.import(
    JSON.stringify([
      { id: 'a', title: 'Shopping List', body: 'milk', tags: ['home'], updatedAt: 3 },
      { id: 'b', title: 'Trip', body: 'Pack the ROAD map', tags: [], updatedAt: 2 },
      { id: 'c', title: 'misc', body: '', tags: ['road-trip'], pinned: true, updatedAt: 1 },
    ]),
  );
  const ids = async (q) => (await DB.search(q)).map((n) => n.id);
  const cases = [
    ['   ', ['c', 'a', 'b']],
    ['', ['c', 'a', 'b']],
    [undefined, ['c', 'a', 'b']],
    ['  LIST ', ['a']],
    ['road', ['c', 'b']],
    ['oad-tr', ['c']],
    ['ome', ['a']],
    ['pack road', []], // one substring, no word splitting
    ['pack the road', ['b']],
    ['zzz', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(await ids(q), want, `query ${JSON.stringify(q)}`);
  // A search after an edit sees the edited text.
  await DB.update({ id: 'a', title: 'Groceries', body: 'Bread' });
  assert.deepEqual(await ids('list'), []);
  assert.deepEqual(await ids('bread'), ['a']);
});

test('search copes with notes whose title or body was set to null', async () => {
  const { DB } = await freshDb();
  const n = await DB.create();
  await DB.update({ id: n.id, title: null, body: null });
  assert.deepEqual(await DB.search('x'), []);
  await DB.addTag(n.id, 'xy');
  assert.deepEqual((await DB.search('x')).map((m) => m.id), [n.id]);
});

test('duplicate copies title, body and tags into a new unpinned note', async () => {
  const { DB } = await freshDb();
  const n = await DB.create();
  await DB.update({ id: n.id, title: 'T', body: 'B', pinned: true });
  await DB.addTag(n.id, 'a');
  const copy = await DB.duplicate(n.id);
  assert.notEqual(copy.id, n.id);
  assert.deepEqual([copy.title, copy.body, copy.tags, copy.pinned], ['T', 'B', ['a'], false]);
  assert.notEqual(copy.tags, n.tags);
  assert.equal(copy.createdAt, copy.updatedAt);
  await assert.rejects(DB.duplicate('missing'), { message: 'note not found' });
});

test('import takes the notes it can and skips the rest', async () => {
  const { DB } = await freshDb();
  const doc = JSON.stringify({
    version: 1,
    notes: [
      { id: 'n1', title: 'first', body: 'x', tags: [' Work ', 'work', '  ', 'A  B'], pinned: 1, createdAt: 5, updatedAt: 6 },
      { id: 'n1', title: 'second with the same id', body: 'y' },
      { title: 'no id', body: 'z' },
      { id: '', body: 'empty id' },
      { id: 'n2', title: 'no body' },
      { id: 'n3', title: 'body not text', body: 7 },
    ],
  });
  assert.equal(await DB.import(doc), 1);
  assert.equal(await DB.import(doc), 0);
  const n = await DB.get('n1');
  assert.deepEqual(n, { id: 'n1', title: 'first', body: 'x', tags: ['work', 'work', 'a-b'], pinned: true, createdAt: 5, updatedAt: 6 });
  assert.deepEqual(Object.keys(n), ['id', 'title', 'body', 'tags', 'pinned', 'createdAt', 'updatedAt']);
});

test('import fills missing times and titles, reading only the camelCase time names', async () => {
  const { DB } = await freshDb();
  const t0 = Date.now();
  const count = await DB.import(
    JSON.stringify([
      { id: 'zero', body: '', createdAt: 0, updatedAt: 0, tags: 'not-an-array' },
      { id: 'snake', body: '', created_at: 5, updated_at: 6, title: '' },
    ]),
  );
  assert.equal(count, 2);
  for (const id of ['zero', 'snake']) {
    const n = await DB.get(id);
    assert.ok(n.createdAt >= t0 && n.updatedAt >= t0, id);
    assert.equal(n.title, '');
    assert.deepEqual(n.tags, []);
    assert.equal(n.pinned, false);
  }
});

test('import never overwrites a note it already holds', async () => {
  const { DB } = await freshDb();
  const n = await DB.create();
  await DB.update({ id: n.id, title: 'mine', body: 'kept' });
  assert.equal(await DB.import(JSON.stringify([{ id: n.id, title: 'theirs', body: 'lost' }])), 0);
  assert.deepEqual([n.title, n.body], ['mine', 'kept']);
});

test('import answers to the shape of the document', async () => {
  const cases = [
    ['[', { message: 'invalid json' }],
    ['', { message: 'invalid json' }],
    ['{"notes": [}', { message: 'invalid json' }],
    ['null', TypeError],
    ['{"notes": {}}', TypeError],
    ['{"notes": 5}', TypeError],
    ['{"notes": true}', TypeError],
    ['{"notes": [null]}', TypeError],
    ['[{"id": "a", "body": ""}, null]', TypeError],
    ['{"version": 1}', 0],
    ['{"notes": 0}', 0],
    ['{"notes": false}', 0],
    ['{"notes": ""}', 0],
    ['{"notes": []}', 0],
    ['5', 0],
    ['"text"', 0],
    ['true', 0],
    ['[{"id": "a", "body": ""}]', 1],
  ];
  for (const [payload, want] of cases) {
    const { DB } = await freshDb();
    if (typeof want === 'number') assert.equal(await DB.import(payload), want, payload);
    else await assert.rejects(DB.import(payload), want, payload);
  }
});

test('a failed import keeps the notes stored before the failing entry', async () => {
  const { DB } = await freshDb();
  await assert.rejects(DB.import('[{"id": "a", "body": ""}, null]'), TypeError);
  assert.deepEqual((await DB.list()).map((n) => n.id), ['a']);
});

test('export writes version, time and the notes in list order', async () => {
  const { DB } = await freshDb();
  await DB.import(
    JSON.stringify([
      { id: 'old', title: 't', body: 'b', tags: ['x'], createdAt: 1, updatedAt: 2 },
      { id: 'new', body: '', createdAt: 3, updatedAt: 4 },
    ]),
  );
  const t0 = Date.now();
  const text = await DB.export();
  assert.equal(typeof text, 'string');
  const doc = JSON.parse(text);
  assert.deepEqual(Object.keys(doc), ['version', 'exportedAt', 'notes']);
  assert.equal(doc.version, 1);
  assert.ok(doc.exportedAt >= t0);
  assert.deepEqual(doc.notes, [
    { id: 'new', title: '', body: '', tags: [], pinned: false, createdAt: 3, updatedAt: 4 },
    { id: 'old', title: 't', body: 'b', tags: ['x'], pinned: false, createdAt: 1, updatedAt: 2 },
  ]);
  assert.equal(text, JSON.stringify(doc, null, 2));
  const { DB: other } = await freshDb();
  assert.equal(await other.import(text), 2, 'an export reads back');
  assert.deepEqual(JSON.parse(await other.export()).notes, doc.notes);
});

test('every member sends its command and arguments to the host', async () => {
  const { DB } = await freshDb();
  const bridge = fakeBridge((cmd) => `answer to ${cmd}`);
  globalThis.window = { plimHost: { core: { invoke: bridge.invoke } } };
  const cases = [
    [() => DB.list(), ['list_notes']],
    [() => DB.get('i'), ['get_note', { id: 'i' }]],
    [() => DB.create(), ['create_note']],
    [() => DB.update({ id: 'i', title: 'T', body: 'B', pinned: true }), ['update_note', { id: 'i', title: 'T', body: 'B', pinned: true }]],
    [() => DB.update({ id: 'i', title: null, pinned: 'yes' }), ['update_note', { id: 'i', title: '', body: '', pinned: true }]],
    [() => DB.update({ id: 'i', title: '', body: '' }), ['update_note', { id: 'i', title: '', body: '', pinned: false }]],
    [() => DB.delete('i'), ['delete_note', { id: 'i' }]],
    [() => DB.duplicate('i'), ['duplicate_note', { id: 'i' }]],
    [() => DB.addTag('i', ' Big Tag '), ['add_tag', { id: 'i', tag: ' Big Tag ' }]],
    [() => DB.removeTag('i', 'T'), ['remove_tag', { id: 'i', tag: 'T' }]],
    [() => DB.search('  Query '), ['search_notes', { query: '  Query ' }]],
    [() => DB.import('{"notes":[]}'), ['import_notes_json', { payload: '{"notes":[]}' }]],
    [() => DB.export(), ['export_notes_json']],
    [() => DB.exportToFile(), ['export_notes_to_file']],
    [() => DB.importFromFile(), ['import_notes_from_file']],
  ];
  for (const [call, sent] of cases) {
    bridge.calls.length = 0;
    const got = await call();
    assert.deepEqual(bridge.calls, [sent]);
    assert.equal(got, `answer to ${sent[0]}`);
  }
  assert.deepEqual(await (await freshDb()).DB.list(), 'answer to list_notes', 'no memory store was used');
});

test('a host rejection passes through unchanged, and a throwing bridge still rejects', async () => {
  const { DB } = await freshDb();
  const error = 'FOREIGN KEY constraint failed';
  globalThis.window = { plimHost: { core: { invoke: () => Promise.reject(error) } } };
  await assert.rejects(DB.addTag('x', 't'), (e) => e === error);
  const thrown = new Error('bridge broke');
  globalThis.window = {
    plimHost: {
      core: {
        invoke: () => {
          throw thrown;
        },
      },
    },
  };
  const p = DB.list();
  assert.ok(p instanceof Promise);
  await assert.rejects(p, (e) => e === thrown);
});

test('the bridge is looked up on every call: core.invoke first, then invoke', async () => {
  const { DB } = await freshDb();
  const memNote = await DB.create();
  const core = fakeBridge('core');
  const own = fakeBridge('own');
  globalThis.window = { plimHost: { invoke: own.invoke } };
  assert.equal(await DB.list(), 'own');
  globalThis.window.plimHost.core = { invoke: core.invoke };
  assert.equal(await DB.list(), 'core');
  assert.equal(own.calls.length, 1);
  // A method that needs its object as `this` still works.
  globalThis.window.plimHost.core = {
    tag: 'bound',
    invoke(cmd) {
      return Promise.resolve(`${this.tag}:${cmd}`);
    },
  };
  assert.equal(await DB.list(), 'bound:list_notes');
  delete globalThis.window;
  assert.deepEqual(await DB.list(), [memNote], 'memory notes stay in memory');
});

test('isNative checks the bridge, its globals, the scheme and the user agent, in that order', async () => {
  assert.equal(isNative(), false, 'no window');
  const throwing = {
    get protocol() {
      throw new Error('no location');
    },
  };
  const cases = [
    [{}, false],
    [{ plimHost: {} }, false],
    [{ plimHost: { core: { invoke: () => null } } }, true],
    [{ plimHost: { invoke: () => null } }, true],
    [{ plimHostInternals: {} }, true],
    [{ plimHostMetadata: {} }, true],
    [{ location: { protocol: 'plim:' } }, true],
    [{ location: { protocol: 'http:' }, navigator: { userAgent: 'Mozilla/5.0 AppleWebKit plimhost/1.2.1' } }, true],
    [{ location: { protocol: 'https:' }, navigator: { userAgent: 'Mozilla/5.0 PlimHost' } }, true],
    [{ location: { protocol: 'http:' }, navigator: { userAgent: 'Mozilla/5.0 Chrome' } }, false],
    [{ location: throwing, navigator: { userAgent: 'PlimHost' } }, false],
    [{ location: throwing, plimHostMetadata: {} }, true],
  ];
  for (const [win, want] of cases) {
    globalThis.window = win;
    assert.equal(isNative(), want, Object.keys(win).join(","));
  }
});

test('the data module hands out DB, isNative and normalizeNote, isNative being the host module\'s own', async () => {
  const db = await freshDb();
  assert.equal(typeof db.DB, 'object');
  assert.equal(typeof db.normalizeNote, 'function');
  assert.equal(db.isNative, isNative);
  globalThis.window = { plimHostMetadata: {} };
  assert.equal(db.isNative(), true);
});

test('with the bridge globals but no command function, data stays in memory and files are null', async () => {
  const { DB } = await freshDb();
  globalThis.window = { plimHostInternals: {}, plimHost: { core: {} } };
  assert.equal(isNative(), true);
  const n = await DB.create();
  assert.match(n.id, /^mem-1-/);
  assert.deepEqual(await DB.list(), [n]);
  assert.equal(await DB.exportToFile(), null);
  assert.equal(await DB.importFromFile(), null);
});

test('the file wrappers fall back when the host lacks the command and reject otherwise', async () => {
  const { DB } = await freshDb();
  const notFound = 'Command export_notes_to_file not found';
  const cases = [
    [() => Promise.resolve('/home/u/notes-export-2026-01-01.json'), '/home/u/notes-export-2026-01-01.json'],
    [() => Promise.resolve(null), null],
    [() => Promise.resolve(3), 3],
    [() => Promise.reject(notFound), '__FALLBACK__'],
    [() => Promise.reject('unknown command import_notes_from_file'), '__FALLBACK__'],
    [() => Promise.reject(new Error(notFound)), '__FALLBACK__'],
    [
      () => {
        throw new Error('unknown command');
      },
      '__FALLBACK__',
    ],
    [() => Promise.reject('disk full'), { rejects: 'disk full' }],
    [() => Promise.reject('Not Found'), { rejects: 'Not Found' }],
  ];
  for (const member of ['exportToFile', 'importFromFile']) {
    for (const [invoke, want] of cases) {
      globalThis.window = { plimHost: { core: { invoke } } };
      if (want && want.rejects) await assert.rejects(DB[member](), (e) => e === want.rejects);
      else assert.equal(await DB[member](), want);
    }
  }
  const odd = { toString: () => { throw new Error('no text'); } };
  globalThis.window = { plimHost: { core: { invoke: () => Promise.reject(odd) } } };
  await assert.rejects(DB.exportToFile(), (e) => e === odd);
});

test('normalizeNote makes the one note shape from either record', async () => {
  const { normalizeNote } = await freshDb();
  const tags = ['a'];
  const cases = [
    [
      { id: 'h', title: 'T', body: 'B', tags, pinned: true, created_at: 1, updated_at: 2 },
      { id: 'h', title: 'T', body: 'B', tags, pinned: true, createdAt: 1, updatedAt: 2 },
    ],
    [
      { id: 'm', title: '', body: '', tags: [], pinned: false, createdAt: 0, updatedAt: 0 },
      { id: 'm', title: '', body: '', tags: [], pinned: false, createdAt: 0, updatedAt: 0 },
    ],
    [{ id: 'x', created_at: 5, createdAt: 7, updated_at: null, updatedAt: 8 }, { id: 'x', title: '', body: '', tags: [], pinned: false, createdAt: 5, updatedAt: 8 }],
    [{ id: 'y', title: null, body: null, tags: 'a,b', pinned: 1 }, { id: 'y', title: '', body: '', tags: [], pinned: true, createdAt: 0, updatedAt: 0 }],
  ];
  for (const [input, want] of cases) {
    const got = normalizeNote(input);
    assert.deepEqual(got, want);
    assert.deepEqual(Object.keys(got), ['id', 'title', 'body', 'tags', 'pinned', 'createdAt', 'updatedAt']);
    assert.notEqual(got, input);
  }
  assert.equal(normalizeNote({ tags }).tags, tags, 'the same array, not a copy');
});

test('listEntry is normalizeNote with the preview in place of the body; snippetOf is the list\'s cut', async () => {
  const { listEntry, normalizeNote, snippetOf } = await freshDb();
  const rule = (text) => String(text ?? '').replace(/[#*`_>~[\]]/g, '').slice(0, 70);
  const bodies = ['', null, 'plain', '## Steps *one* `two` [link] ~x~ > q_', 'é'.repeat(90), '😀'.repeat(50),
    '#'.repeat(80) + 'after the marks', '**' + 'w'.repeat(69) + '** and more', 'a'.repeat(100)];
  for (const body of bodies) {
    assert.equal(snippetOf(body), rule(body), JSON.stringify(body));
    assert.equal(snippetOf(snippetOf(body)), snippetOf(body), 'a snippet is its own snippet');
    const record = { id: 'h', title: 'T', body, tags: ['a'], pinned: 1, created_at: 1, updated_at: 2 };
    const { body: _, ...rest } = normalizeNote(record);
    assert.deepEqual(listEntry(record), { ...rest, preview: rule(body) });
  }
  // A host list note brings its preview, which is kept as it came.
  const listed = { id: 'p', title: 'P', preview: 'cut by the host', tags: [], pinned: false, created_at: 3, updated_at: 4 };
  assert.deepEqual(listEntry(listed), { id: 'p', title: 'P', preview: 'cut by the host', tags: [], pinned: false, createdAt: 3, updatedAt: 4 });
});
