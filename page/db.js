// The page's data layer: every note operation goes to the desktop host's commands when its bridge
// is present, or to an in-memory store that lives as long as the page.

import { hostInvoke } from './host.js';

// Whether the page runs inside the desktop host; it lives in host.js and is handed out here too,
// beside DB and normalizeNote, for the readers of the data module.
export { isNative } from './host.js';

const FALLBACK = '__FALLBACK__';

// Calls fn and always hands back a promise, turning a synchronous throw into a rejection.
function settle(fn) {
  try {
    return Promise.resolve(fn());
  } catch (err) {
    return Promise.reject(err);
  }
}

// Routes one operation: the host path gets the command-call function when a bridge is there,
// otherwise the in-memory function runs. Decided afresh on every call (the bridge may be installed
// after this module runs).
function callOrMem(hostPath, memFn) {
  const invoke = hostInvoke();
  return invoke ? settle(() => hostPath(invoke)) : settle(memFn);
}

// The one note shape the page works with, from the host's record (snake_case times) or an
// in-memory one (camelCase). Only null and absent values are replaced.
export function normalizeNote(n) {
  return {
    id: n.id,
    title: n.title ?? '',
    body: n.body ?? '',
    tags: Array.isArray(n.tags) ? n.tags : [],
    pinned: Boolean(n.pinned),
    createdAt: n.created_at ?? n.createdAt ?? 0,
    updatedAt: n.updated_at ?? n.updatedAt ?? 0,
  };
}

const MARKS = new Set(['#', '*', '`', '_', '>', '~', '[', ']']);

// What the sidebar shows of a body: the text without the Markdown marks # * ` _ > ~ [ ], cut to
// 70 characters (UTF-16 units). Reads no further into the text than that takes. The host's list
// previews (begin_note_list) are cut the same way to 70 code points, so this gives the same
// snippet from a preview as from the whole body.
export function snippetOf(text) {
  const s = String(text ?? '');
  let out = '';
  for (let i = 0; i < s.length && out.length < 70; i++) if (!MARKS.has(s[i])) out += s[i];
  return out;
}

// The page's entry for a note in its working list: the note's fields as normalizeNote gives them,
// with `preview` (the host's list preview, or the snippet of the body) in place of the body. The
// page holds an entry per note and asks for a body when a note is opened, so its memory does not
// grow with the text of every note. Made straight from the record: a list of 100,000 notes makes
// 100,000 of them.
export function listEntry(n) {
  return {
    id: n.id,
    title: n.title ?? '',
    preview: n.preview ?? snippetOf(n.body),
    tags: Array.isArray(n.tags) ? n.tags : [],
    pinned: Boolean(n.pinned),
    createdAt: n.created_at ?? n.createdAt ?? 0,
    updatedAt: n.updated_at ?? n.updatedAt ?? 0,
  };
}

// How long a note stays in the Trash before the daily purge deletes it for good (the host's
// store::kTrashKeepMs).
export const TRASH_KEEP_MS = 30 * 24 * 60 * 60 * 1000;

// ---- in-memory backend -------------------------------------------------------------------------

const memory = { notes: new Map(), nextId: 1 };

function memId() {
  for (;;) {
    const id = 'mem-' + (memory.nextId++).toString(36) + '-' + Math.random().toString(36).slice(2, 7);
    // An imported note may already hold this id; never hand it out twice.
    if (!memory.notes.has(id)) return id;
  }
}

function memNormalizeTag(tag) {
  return (tag == null ? '' : String(tag))
    .trim()
    .toLowerCase()
    .replace(/\s+/g, '-');
}

function memRecord(id, title, body, tags, pinned, createdAt, updatedAt) {
  return { id, title, body, tags, pinned, createdAt, updatedAt };
}

// The refusal of a change to a note in the Trash, in the store's words.
const IN_TRASH = 'The note is in the Trash: restore it first';

function memLive(id) {
  const note = memory.notes.get(id);
  if (note?.trashedAt) throw new Error(IN_TRASH);
  return note;
}

// The live notes (the Trash left out), pinned first, then the most recently updated.
function memList() {
  return [...memory.notes.values()].filter((n) => !n.trashedAt).sort(
    (a, b) => Number(Boolean(b.pinned)) - Number(Boolean(a.pinned)) || b.updatedAt - a.updatedAt,
  );
}

function memGet(id) {
  return memory.notes.get(id) ?? null;
}

function memCreate() {
  const now = Date.now();
  const note = memRecord(memId(), '', '', [], false, now, now);
  memory.notes.set(note.id, note);
  return note;
}

function memUpdate(id, title, body, pinned) {
  const note = memory.notes.get(id);
  if (!note) return null;
  if (title !== undefined) note.title = title;
  if (body !== undefined) note.body = body;
  if (pinned !== undefined) note.pinned = pinned;
  note.updatedAt = Date.now();
  return note;
}

function memDelete(id) {
  return memory.notes.delete(id);
}

function memAddTag(id, tag) {
  const note = memLive(id);
  if (!note) return [];
  const t = memNormalizeTag(tag);
  if (t && !note.tags.includes(t)) {
    note.tags.push(t);
    note.updatedAt = Date.now();
  }
  return note.tags;
}

function memRemoveTag(id, tag) {
  const note = memLive(id);
  if (!note) return [];
  note.tags = note.tags.filter((t) => t !== tag);
  note.updatedAt = Date.now();
  return note.tags;
}

function lower(v) {
  return v == null ? '' : String(v).toLowerCase();
}

// Lower-cased title and body per record, remade whenever either text changes, so that a search
// typed letter by letter does not lower-case every body again.
const lowered = new WeakMap();

function loweredText(n) {
  let entry = lowered.get(n);
  if (!entry || entry.title !== n.title || entry.body !== n.body) {
    entry = { title: n.title, body: n.body, text: [lower(n.title), lower(n.body)] };
    lowered.set(n, entry);
  }
  return entry.text;
}

function memSearch(query) {
  const q = lower(query).trim();
  const all = memList();
  if (!q) return all;
  return all.filter((n) => {
    const [title, body] = loweredText(n);
    return (
      title.includes(q) ||
      body.includes(q) ||
      (Array.isArray(n.tags) && n.tags.some((t) => lower(t).includes(q)))
    );
  });
}

function memDuplicate(id) {
  const src = memLive(id);
  if (!src) throw new Error('note not found');
  const now = Date.now();
  const copy = memRecord(memId(), src.title, src.body, [...src.tags], false, now, now);
  memory.notes.set(copy.id, copy);
  return copy;
}

// Adds the notes of an export document (or a bare array of notes) that are not held yet.
// Throws "invalid json" for text that is not JSON; a null top level or a `notes` member that
// cannot be walked throws the access error itself.
function memImport(payload) {
  let doc;
  try {
    doc = JSON.parse(payload);
  } catch {
    throw new Error('invalid json');
  }
  const incoming = Array.isArray(doc) ? doc : doc.notes || [];
  const now = Date.now();
  let added = 0;
  for (const n of incoming) {
    if (!n.id || typeof n.body !== 'string' || memory.notes.has(n.id)) continue;
    const tags = Array.isArray(n.tags) ? n.tags.map(memNormalizeTag).filter((t) => t) : [];
    const note = memRecord(
      n.id,
      n.title || '',
      n.body,
      tags,
      Boolean(n.pinned),
      n.createdAt || now,
      n.updatedAt || now,
    );
    memory.notes.set(note.id, note);
    added++;
  }
  return added;
}

// The list read at one moment, held in parts for memListPart (the host's begin_note_list and
// note_list_part).
const memHeld = { id: 0, parts: [] };

function memBeginList(perPart) {
  const all = memList();
  const size = Math.max(1, perPart ?? 2000);
  memHeld.id += 1;
  memHeld.parts = [];
  for (let i = 0; i < all.length || memHeld.parts.length === 0; i += size) {
    memHeld.parts.push(
      all.slice(i, i + size).map(({ body, ...n }) => ({ ...n, preview: snippetOf(body), tags: [...n.tags] })),
    );
  }
  return { list: memHeld.id, parts: memHeld.parts.length };
}

function memListPart(list, part) {
  const notes = list === memHeld.id ? memHeld.parts[part] : undefined;
  if (!notes) throw new Error(`note list ${list} is not held`);
  memHeld.parts[part] = null;
  return notes;
}

// The Trash as the host keeps it: a trashed note keeps everything and gains trashedAt.
function memTrash(id) {
  const note = memory.notes.get(id);
  if (!note || note.trashedAt) return false;
  note.trashedAt = Date.now();
  return true;
}

function memRestore(id) {
  const note = memory.notes.get(id);
  if (!note?.trashedAt) return null;
  delete note.trashedAt;
  return note;
}

function memListTrash() {
  return [...memory.notes.values()].filter((n) => n.trashedAt).sort((a, b) => b.trashedAt - a.trashedAt);
}

function memEmptyTrash(ids) {
  const named = new Set(ids);
  const gone = memListTrash().filter((n) => named.has(n.id));
  for (const n of gone) memory.notes.delete(n.id);
  return gone.length;
}

function memPurgeTrash(keepId) {
  const cutoff = Date.now() - TRASH_KEEP_MS;
  let purged = 0;
  for (const n of memListTrash()) {
    if (n.trashedAt <= cutoff && n.id !== keepId) purged += Number(memory.notes.delete(n.id));
  }
  return purged;
}

function memExport() {
  return JSON.stringify({ version: 1, exportedAt: Date.now(), notes: memList() }, null, 2);
}

// ---- file commands -----------------------------------------------------------------------------

function errorText(err) {
  try {
    return String(err);
  } catch {
    return '';
  }
}

// Runs a native file command. Resolves to null without a bridge, to "__FALLBACK__" when the host
// does not know the command (the caller then uses the page's own download or file picker).
function fileCommand(cmd) {
  const invoke = hostInvoke();
  if (!invoke) return Promise.resolve(null);
  return settle(() => invoke(cmd)).catch((err) => {
    const text = errorText(err);
    if (text.includes('not found') || text.includes('unknown command')) return FALLBACK;
    throw err;
  });
}

// ---- changes made by this page ------------------------------------------------------------------

const watchers = new Set();

function changed(id) {
  for (const fn of watchers) fn(id);
}

// The id of the note an answer describes, passed to the watchers; the answer goes on unchanged.
function changedNote(answer) {
  if (answer && answer.id !== undefined) changed(answer.id);
  return answer;
}

function changedId(id) {
  return (answer) => {
    changed(id);
    return answer;
  };
}

// Calls fn(id) for every note this page creates, changes or deletes through DB until the returned
// function is called: for a deletion as it is sent (the page drops its copy then), for the others
// when the store has answered (the page updates its copy then). For a reader of the whole list,
// which must keep what the page did while the list was on its way.
export function watchChanges(fn) {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

// One member per operation; each returns a promise in both backends.
export const DB = {
  list: () => callOrMem((invoke) => invoke('list_notes'), memList),
  // The whole list read at one moment and held in parts of at most perPart notes (the host's
  // choice without it): { list, parts }. listPart(list, i) then answers part i (an array of
  // notes, in list order) once; a newer beginList lets go of the older list. Each note carries
  // `preview`, the start of its body that a list shows, in place of the body.
  beginList: (perPart) =>
    callOrMem(
      (invoke) =>
        invoke('begin_note_list', perPart === undefined ? { previews: true } : { per_part: perPart, previews: true }),
      () => memBeginList(perPart),
    ),
  listPart: (list, part) =>
    callOrMem((invoke) => invoke('note_list_part', { list, part }), () => memListPart(list, part)),
  get: (id) => callOrMem((invoke) => invoke('get_note', { id }), () => memGet(id)),
  create: () => callOrMem((invoke) => invoke('create_note'), memCreate).then(changedNote),
  update: (note) =>
    callOrMem(
      (invoke) =>
        invoke('update_note', {
          id: note.id,
          title: note.title ?? '',
          body: note.body ?? '',
          pinned: Boolean(note.pinned),
        }),
      () => memUpdate(note.id, note.title, note.body, note.pinned),
    ).then(changedId(note.id)),
  delete: (id) => {
    changed(id);
    return callOrMem((invoke) => invoke('delete_note', { id }), () => memDelete(id));
  },
  // The Trash. trash(id) answers true, or false when no live note has the id; restore(id) answers
  // the note as it was, or null when no trashed note has the id; listTrash() the trashed notes
  // (with bodies and trashed_at or trashedAt), most recently trashed first; emptyTrash(ids) and
  // purgeTrash(keepId) the number of notes deleted for good (emptyTrash: those of ids still in
  // the Trash; purgeTrash: those trashed TRASH_KEEP_MS or longer ago, except keepId; the host
  // then thins the notes' history too).
  trash: (id) => {
    changed(id);
    return callOrMem((invoke) => invoke('trash_note', { id }), () => memTrash(id));
  },
  restore: (id) => callOrMem((invoke) => invoke('restore_note', { id }), () => memRestore(id)).then(changedNote),
  listTrash: () => callOrMem((invoke) => invoke('list_trash'), memListTrash),
  emptyTrash: (ids) => callOrMem((invoke) => invoke('empty_trash', { ids }), () => memEmptyTrash(ids)),
  purgeTrash: (keepId) =>
    callOrMem(
      (invoke) => invoke('purge_trash', keepId ? { keep_id: keepId } : {}),
      () => memPurgeTrash(keepId),
    ),
  duplicate: (id) =>
    callOrMem((invoke) => invoke('duplicate_note', { id }), () => memDuplicate(id)).then(changedNote),
  addTag: (id, tag) =>
    callOrMem((invoke) => invoke('add_tag', { id, tag }), () => memAddTag(id, tag)).then(changedId(id)),
  removeTag: (id, tag) =>
    callOrMem((invoke) => invoke('remove_tag', { id, tag }), () => memRemoveTag(id, tag)).then(
      changedId(id),
    ),
  search: (q) => callOrMem((invoke) => invoke('search_notes', { query: q }), () => memSearch(q)),
  // The ids of search(q)'s notes newest first (equal times in search(q)'s order), from `offset`,
  // at most `limit` of them (all without one): { total, ids }. For a caller that holds the notes.
  searchIds: (q, offset = 0, limit = Infinity) =>
    callOrMem(
      (invoke) =>
        invoke('search_note_ids', Number.isFinite(limit) ? { query: q, offset, limit } : { query: q, offset }),
      () => {
        const ids = memSearch(q)
          .sort((a, b) => b.updatedAt - a.updatedAt)
          .map((n) => n.id);
        return { total: ids.length, ids: ids.slice(offset, offset + limit) };
      },
    ),
  import: (payload) =>
    callOrMem((invoke) => invoke('import_notes_json', { payload }), () => memImport(payload)),
  export: () => callOrMem((invoke) => invoke('export_notes_json'), memExport),
  exportToFile: () => fileCommand('export_notes_to_file'),
  // The panel commands answer null when the user cancelled. importFromFile and importFromFolder
  // answer the import's summary ({ format, added, tags, attachments, skipped: [{ path, reason }] });
  // exportToMarkdownFolder answers { folder, written, renamed, unchanged, removed }.
  importFromFile: () => fileCommand('import_notes_from_file'),
  importFromFolder: () => fileCommand('import_notes_from_folder'),
  exportToMarkdownFolder: () => fileCommand('export_notes_to_markdown_folder'),
};
