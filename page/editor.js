// The open note: creating, opening, saving (debounced autosave), duplicating and deleting notes.

import { DB, normalizeNote } from './db.js';
import { state, findNote, noteIndex, currentNote } from './state.js';
import { $, toast, errText, fmtDate, logError, storageGet, storageSet } from './ui.js';
import { renderSidebar, markActive } from './sidebar.js';
import { updateTagsDisplay, updatePinBtn, updateWordCount, updateCursorPos, renderPreview } from './notebar.js';
import { initHistory } from './history.js';

export const AUTOSAVE_MS = 600;
const LAST_OPEN_KEY = 'plim-last-open';

// Per-note count of saves sent, so that only the newest answer settles the note's state.
const saveSeq = new Map();
// Text of saves that failed and were not superseded, by note id; retried at the next save.
const unsaved = new Map();
// Title and body of the newest save sent per note; a pin change sends these, not older text.
const lastSent = new Map();

// The host takes the store's commands one at a time, in order: a save sent while an import or
// export runs is stored once that has ended, which the footer says rather than a bare "Saving…".
export function setSaving() {
  $('save-dot').className = 'saving';
  $('save-text').textContent = state.transfer === null ? 'Saving…' : `Saving after the ${state.transfer}…`;
}

export function setSaved() {
  $('save-dot').className = 'saved';
  $('save-text').textContent = 'Saved';
}

// The newest text sent to the store for the note, or its page copy's text.
export function latestText(note) {
  return lastSent.get(note.id) ?? { title: note.title, body: note.body };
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
  storageSet(LAST_OPEN_KEY, id);
}

// Opens the remembered note when it is in the working list; answers whether it did.
export function restoreOpenNote() {
  const id = storageGet(LAST_OPEN_KEY);
  if (id === null || !findNote(id)) return false;
  openNote(id);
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
  state.notes.unshift(note);
  renderSidebar();
  openNote(note.id);
  focusTitle();
}

// Sends the text typed into the open note before the editor is refilled, so nothing is dropped.
function flushPendingSave() {
  if (state.saveTimer === null) return null;
  const note = currentNote();
  if (!note) return null;
  const text = { id: note.id, title: $('note-title-input').value, body: $('body-input').value };
  saveNote(text.id, text.title, text.body);
  return text;
}

export function openNote(id) {
  const left = flushPendingSave();
  state.currentId = id;
  persistOpenNote(id);
  const note = findNote(id);
  if (!note) return;
  cancelPendingSave();
  $('empty-state').style.display = 'none';
  $('note-editor').style.display = 'flex';
  // Reopening the note being typed in keeps the text just sent; a note whose last save failed
  // comes back with its unsaved text and saves it again.
  const kept = left && left.id === id ? left : unsaved.get(id);
  const title = kept ? kept.title : note.title;
  const body = kept ? kept.body : note.body;
  $('note-title-input').value = title;
  $('body-input').value = body;
  initHistory(id, title, body);
  updateMeta(note);
  updateTagsDisplay(note.tags);
  updatePinBtn(note.pinned);
  updateWordCount(note.body);
  if (state.previewOn) renderPreview(note.body);
  $('editor-area').scrollTop = 0;
  updateCursorPos();
  document.title = note.title ? `GRIVO Plim — ${note.title}` : 'GRIVO Plim';
  markActive();
  setSaved();
  if (kept && kept !== left) scheduleSave();
  else if (kept) setSaving();
}

export function closeEditor() {
  state.currentId = null;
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
    copy.title = saved.title;
    copy.body = saved.body;
    copy.tags = saved.tags;
    copy.pinned = saved.pinned;
    copy.createdAt = saved.createdAt;
    copy.updatedAt = saved.updatedAt;
    state.notes.splice(idx, 1);
    state.notes.unshift(copy);
  }
  if (state.currentId === id && copy) {
    if (newest() && state.saveTimer === null) setSaved();
    updateMeta(copy);
    updateWordCount(copy.body);
    if (state.previewOn) renderPreview(copy.body);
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
  state.notes.unshift(copy);
  renderSidebar();
  openNote(copy.id);
  toast('Note duplicated');
}

export async function deleteNote(id) {
  const idx = noteIndex(id);
  if (idx < 0) return;
  const [note] = state.notes.splice(idx, 1);
  try {
    await DB.delete(id);
  } catch (err) {
    // The store still has the note: put it back where it stood and say so.
    if (!findNote(id)) state.notes.splice(Math.min(idx, state.notes.length), 0, note);
    renderSidebar();
    toast(`Failed to delete note: ${errText(err)}`);
    return;
  }
  unsaved.delete(id);
  if (state.currentId === id) {
    const next = state.notes[idx] ?? state.notes[idx - 1];
    if (next) openNote(next.id);
    else closeEditor();
  }
  renderSidebar();
  toast('Note deleted');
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

// Whether leaving the page now would lose text: the editor differs from the page's copy, or a
// failed save has not been retried successfully yet.
export function hasUnsavedText() {
  if (unsaved.size > 0) return true;
  const note = currentNote();
  if (!note) return false;
  return $('note-title-input').value !== note.title || $('body-input').value !== note.body;
}

// The leaving guard, installed on the window's before-unload event.
export function onBeforeUnload(event) {
  if (!hasUnsavedText()) return;
  event.preventDefault();
  event.returnValue = '';
}

// After the list was replaced by the store's: shows the open note as the store now has it. Text
// typed since the last save stays as it is (it is saved as usual); otherwise a text that changed
// elsewhere replaces the editor's, keeping the caret and the scroll position where they can be.
// A note that left the store closes, or gives way to the first note.
export function refreshOpenNote() {
  if (state.currentId === null) return;
  const note = currentNote();
  if (!note) {
    const next = state.notes[0];
    if (next) openNote(next.id);
    else closeEditor();
    return;
  }
  if (state.saveTimer === null && !unsaved.has(note.id)) {
    lastSent.delete(note.id);
    const title = $('note-title-input');
    const body = $('body-input');
    if (title.value !== note.title || body.value !== note.body) {
      const { selectionStart, selectionEnd } = body;
      const scroll = $('editor-area').scrollTop;
      title.value = note.title;
      body.value = note.body;
      body.selectionStart = Math.min(selectionStart, note.body.length);
      body.selectionEnd = Math.min(selectionEnd, note.body.length);
      $('editor-area').scrollTop = scroll;
      initHistory(note.id, note.title, note.body);
      updateWordCount(note.body);
      if (state.previewOn) renderPreview(note.body);
      document.title = note.title ? `GRIVO Plim — ${note.title}` : 'GRIVO Plim';
    }
  }
  updateMeta(note);
  updateTagsDisplay(note.tags);
  updatePinBtn(note.pinned);
  markActive();
}
