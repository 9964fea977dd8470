// The open note: creating, opening, saving (debounced autosave) and duplicating notes, and
// showing a note read-only.

import { DB, normalizeNote, listEntry } from './db.js';
import { state, findNote, noteIndex, currentNote } from './state.js';
import { $, toast, errText, fmtDate, logError, storageGet, storageSet } from './ui.js';
import { renderSidebar, markActive } from './sidebar.js';
import { updateTagsDisplay, updatePinBtn, updateWordCount, updateCursorPos, renderPreview } from './notebar.js';
import { initHistory } from './history.js';
import { LAST_OPEN_NOTE } from './storage_keys.js';
import { noteLeft, noteEdited } from './revisions.js';
import { setEditorReadOnly } from './readonly.js';

export const AUTOSAVE_MS = 600;

// Per-note count of saves sent, so that only the newest answer settles the note's state.
const saveSeq = new Map();
// Text of saves that failed and were not superseded, by note id; retried at the next save.
const unsaved = new Map();
// Title and body of the newest save sent per note; a pin change sends these, not older text.
const lastSent = new Map();
// The open note's title and body as the store last answered them ({ id, title, body }), or null.
// The working list holds no bodies (db.js listEntry): opening a note asks the store for its text.
let stored = null;
// Opens asked for so far; only the newest fills the editor when its text arrives.
let opens = 0;

// The host takes the store's commands one at a time, in order: a save sent while an import or
// export runs is stored once that has ended, which the footer says rather than a bare "Saving...".
export function setSaving() {
  $('save-dot').className = 'saving';
  $('save-text').textContent = state.transfer === null ? 'Saving\u2026' : `Saving after the ${state.transfer}\u2026`;
}

export function setSaved() {
  $('save-dot').className = 'saved';
  $('save-text').textContent = 'Saved';
}

// The newest text sent to the store for the open note, or the text the store gave it. Answers
// null for a note that is not open and has no save sent.
export function latestText(note) {
  const sent = lastSent.get(note.id);
  if (sent) return sent;
  return stored?.id === note.id ? { title: stored.title, body: stored.body } : null;
}

// Takes a note the store answered (a save, a pin change) into the page: its list entry, and the
// open note's stored text when it is the open note.
export function takeSaved(entry, saved) {
  Object.assign(entry, listEntry(saved));
  if (stored?.id === saved.id) stored = { id: saved.id, title: saved.title, body: saved.body };
}

export function updateMeta(note) {
  const created = new Date(note.createdAt).toLocaleDateString('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
  });
  $('note-meta').textContent = `${created} · edited ${fmtDate(note.updatedAt)}`;
}

export function focusTitle() {
  setTimeout(() => $('note-title-input').focus(), 50);
}

export function persistOpenNote(id) {
  storageSet(LAST_OPEN_NOTE, id);
}

// Opens the remembered note when it is in the working list; answers whether it did. early: the
// remembered note's text asked for already ({ id, note: promise of the store's answer }), or null.
export function restoreOpenNote(early = null) {
  const id = storageGet(LAST_OPEN_NOTE);
  if (id === null || !findNote(id)) return false;
  openNote(id, early?.id === id ? early.note : null);
  return true;
}

export async function createNote() {
  let note;
  try {
    note = normalizeNote(await DB.create());
  } catch (err) {
    logError('createNote failed:', err);
    toast(`Failed to create note: ${errText(err)}`);
    return;
  }
  state.notes.unshift(listEntry(note));
  renderSidebar();
  openNote(note.id, note);
  focusTitle();
}

// Sends the text typed into the open note and not saved yet, so nothing is dropped when the
// editor is refilled; the pending save is then done with. Answers what was sent, or null.
function flushPendingSave() {
  if (state.saveTimer === null) return null;
  const note = currentNote();
  if (!note) return null;
  clearTimeout(state.saveTimer);
  state.saveTimer = null;
  const text = { id: note.id, title: $('note-title-input').value, body: $('body-input').value };
  saveNote(text.id, text.title, text.body);
  return text;
}

// Opens a note in the editor. Its text comes from the store: `known` is the store's note already
// at hand (a note just created or copied) or the promise of a get_note answer already asked for;
// without it the text is asked for here. What was typed into the note shown is sent first, so
// the store answers a reopened note with it. The note shown stays until the text has arrived,
// and its typing is sent again then; of several opens under way only the newest is shown. A
// note the store no longer has, or that left the list meanwhile, is not opened; a failure to
// read it is shown in the toast. Resolves once the note is shown or given up.
export async function openNote(id, known = null) {
  const run = ++opens;
  state.openingId = null; // an earlier open still under way is given up
  let left = flushPendingSave();
  if (!findNote(id)) {
    state.currentId = id;
    persistOpenNote(id);
    return;
  }
  let text = known;
  if (text === null || typeof text.then === 'function') {
    state.openingId = id;
    try {
      text = await (text ?? DB.get(id));
    } catch (err) {
      if (run === opens) {
        state.openingId = null;
        toast(`Failed to open note: ${errText(err)}`);
      }
      return;
    }
    if (run !== opens) return;
    state.openingId = null;
    left = flushPendingSave() ?? left;
    if (text === null || text === undefined) return;
  }
  const note = findNote(id);
  if (!note) return;
  text = normalizeNote(text);
  // The note being left keeps a version when edited; its last save was sent above, so the version
  // holds it.
  const leaving = state.currentId;
  if (leaving !== null && leaving !== id) noteLeft(leaving);
  state.currentId = id;
  persistOpenNote(id);
  stored = { id, title: text.title, body: text.body };
  cancelPendingSave();
  $('empty-state').style.display = 'none';
  $('note-editor').style.display = 'flex';
  // Reopening the note being typed in keeps the text just sent; a note whose last save failed
  // comes back with its unsaved text and saves it again.
  const kept = left && left.id === id ? left : unsaved.get(id);
  const title = kept ? kept.title : text.title;
  const body = kept ? kept.body : text.body;
  $('note-title-input').value = title;
  $('body-input').value = body;
  setEditorReadOnly(false);
  initHistory(id, title, body);
  showDetails(note, text);
  setSaved();
  if (kept && kept !== left) scheduleSave();
  else if (kept) setSaving();
}

// What surrounds the fields for a note just put in them: meta's times, tags and pin; text's counts
// and preview; the window's title; the list's mark.
function showDetails(meta, text) {
  updateMeta(meta);
  updateTagsDisplay(meta.tags);
  updatePinBtn(meta.pinned);
  updateWordCount(text.body);
  if (state.previewOn) renderPreview(text.body);
  $('editor-area').scrollTop = 0;
  updateCursorPos();
  document.title = text.title ? `GRIVO Plim \u2014 ${text.title}` : 'GRIVO Plim';
  markActive();
}

// Shows a note that is not in the working list (one in the Trash: the store's note, with its
// body) read-only: what was typed into the note shown is sent first, an open under way is given
// up, and no note counts as open (state.currentId null), so nothing is saved from the fields.
export function showReadOnly(note) {
  ++opens;
  state.openingId = null;
  flushPendingSave();
  cancelPendingSave();
  const text = normalizeNote(note);
  state.currentId = null;
  stored = null;
  $('empty-state').style.display = 'none';
  $('note-editor').style.display = 'flex';
  $('note-title-input').value = text.title;
  $('body-input').value = text.body;
  setEditorReadOnly(true);
  showDetails(text, text);
}

export function closeEditor() {
  state.currentId = null;
  setEditorReadOnly(false);
  $('note-editor').style.display = 'none';
  $('empty-state').style.display = 'flex';
  renderSidebar();
}

export function scheduleSave() {
  setSaving();
  if (state.saveTimer !== null) clearTimeout(state.saveTimer);
  state.saveTimer = setTimeout(() => {
    state.saveTimer = null;
    saveCurrentNote();
  }, AUTOSAVE_MS);
}

export function cancelPendingSave() {
  if (state.saveTimer !== null) {
    clearTimeout(state.saveTimer);
    state.saveTimer = null;
  }
  setSaved();
}

// Saves the editor's text for the open note (and retries earlier failed saves of other notes).
// Resolves true when the store took it or there was nothing to save, false when it failed (the
// failure has been shown in the toast).
export function saveCurrentNote() {
  for (const [id, text] of unsaved) {
    if (id !== state.currentId && findNote(id)) saveNote(id, text.title, text.body);
  }
  const note = currentNote();
  if (!note) return Promise.resolve(true);
  return saveNote(note.id, $('note-title-input').value, $('body-input').value);
}

async function saveNote(id, title, body) {
  const note = findNote(id);
  if (!note) return true;
  noteEdited(id);
  const seq = (saveSeq.get(id) ?? 0) + 1;
  saveSeq.set(id, seq);
  lastSent.set(id, { title, body });
  const newest = () => saveSeq.get(id) === seq;
  let saved;
  try {
    const answer = await DB.update({ id, title, body, pinned: note.pinned });
    saved = answer === null || answer === undefined ? null : normalizeNote(answer);
  } catch (err) {
    if (newest()) unsaved.set(id, { title, body });
    toast(`Failed to save note: ${errText(err)}`);
    return false;
  }
  if (newest()) unsaved.delete(id);
  if (saved === null) return true; // the store no longer has the note
  const idx = noteIndex(id);
  const copy = idx >= 0 ? state.notes[idx] : null;
  if (copy) {
    takeSaved(copy, saved);
    state.notes.splice(idx, 1);
    state.notes.unshift(copy);
  }
  if (state.currentId === id && copy) {
    if (newest() && state.saveTimer === null) setSaved();
    updateMeta(copy);
    updateWordCount(saved.body);
    if (state.previewOn) renderPreview(saved.body);
  }
  renderSidebar();
  return true;
}

export async function duplicateNote(id) {
  if (!findNote(id)) return;
  let copy;
  try {
    copy = normalizeNote(await DB.duplicate(id));
  } catch {
    return; // a failed copy leaves the page as it was
  }
  state.notes.unshift(listEntry(copy));
  renderSidebar();
  openNote(copy.id, copy);
  toast('Note duplicated');
}

// Sends what is typed and not stored yet (a pending autosave, a failed save) and resolves once
// the store has answered; sends nothing when everything is stored. Run before the program quits.
export async function saveBeforeQuit() {
  if (state.saveTimer === null && !hasUnsavedText()) return;
  if (state.saveTimer !== null) {
    clearTimeout(state.saveTimer);
    state.saveTimer = null;
  }
  await saveCurrentNote();
}

// Whether leaving the page now would lose text: the editor differs from the open note's text as
// the store last gave it, or a failed save has not been retried successfully yet.
export function hasUnsavedText() {
  if (unsaved.size > 0) return true;
  const note = currentNote();
  if (!note || stored?.id !== note.id) return false;
  return $('note-title-input').value !== stored.title || $('body-input').value !== stored.body;
}

// The leaving guard, installed on the window's before-unload event.
export function onBeforeUnload(event) {
  if (!hasUnsavedText()) return;
  event.preventDefault();
  event.returnValue = '';
}

// After the list was replaced by the store's: shows the open note as the store now has it, asking
// the store for its text. Text typed since the last save stays as it is (it is saved as usual);
// otherwise a text that changed elsewhere replaces the editor's, keeping the caret and the scroll
// position where they can be. A note that left the store closes, or gives way to the first note.
// Resolves once done; a note opened meanwhile is left as it is.
export async function refreshOpenNote() {
  if (state.currentId === null) return;
  const note = currentNote();
  if (!note) {
    const next = state.notes[0];
    if (next) await openNote(next.id);
    else closeEditor();
    return;
  }
  const run = opens;
  let text;
  try {
    text = await DB.get(note.id);
  } catch (err) {
    logError('refreshOpenNote failed:', err);
    return;
  }
  if (run !== opens || state.currentId !== note.id || text === null || text === undefined) return;
  text = normalizeNote(text);
  stored = { id: note.id, title: text.title, body: text.body };
  if (state.saveTimer === null && !unsaved.has(note.id)) {
    lastSent.delete(note.id);
    const title = $('note-title-input');
    const body = $('body-input');
    if (title.value !== text.title || body.value !== text.body) {
      const { selectionStart, selectionEnd } = body;
      const scroll = $('editor-area').scrollTop;
      title.value = text.title;
      body.value = text.body;
      body.selectionStart = Math.min(selectionStart, text.body.length);
      body.selectionEnd = Math.min(selectionEnd, text.body.length);
      $('editor-area').scrollTop = scroll;
      initHistory(note.id, text.title, text.body);
      updateWordCount(text.body);
      if (state.previewOn) renderPreview(text.body);
      document.title = text.title ? `GRIVO Plim \u2014 ${text.title}` : 'GRIVO Plim';
    }
  }
  updateMeta(note);
  updateTagsDisplay(note.tags);
  updatePinBtn(note.pinned);
  markActive();
}
