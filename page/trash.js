// The Trash in the window: deleting a note moves it there (with Undo in the toast), the Trash view
// of the sidebar with its count, search and Empty Trash, a trashed note shown read-only with
// Restore and Delete Forever, and the daily purge of notes trashed 30 days ago.

import { DB, listEntry, snippetOf } from './db.js';
import { state, findNote, noteIndex, byPinnedThenUpdated } from './state.js';
import { $, toast, hideToast, errText, escHtml, escAttr, fmtDate, logError, hideModal, askInModal } from './ui.js';
import { openNote, closeEditor, saveBeforeQuit, showReadOnly } from './editor.js';
import { renderSidebar, onSearchInput, clearSearch, highlight, sortRuns } from './sidebar.js';

// How long the toast offers to undo a move to the Trash.
export const UNDO_MS = 6000;
// The purge runs at start and then once a day, from one timer (an idle window stays idle).
export const PURGE_EVERY_MS = 24 * 60 * 60 * 1000;

const trash = {
  notes: [], // the store's trashed notes (normalised, with bodies), most recently trashed first
  viewing: false, // the sidebar shows the Trash
  query: '', // the Trash's search text
  liveQuery: '', // the notes' search text, kept while the Trash is shown
  shownId: null, // the trashed note last shown read-only (see shownTrashed), or null
  before: null, // the live note open before a trashed one was shown
  reads: 0, // list_trash calls started; only the newest answer is taken
  purgeTimer: null,
  emptying: [], // the ids Empty Trash's dialog named: only these go, whatever came meanwhile
};

function normalize(n) {
  return {
    ...listEntry(n),
    body: n.body ?? '',
    trashedAt: n.trashed_at ?? n.trashedAt ?? 0,
  };
}

// The id of the trashed note on screen, or null. Opening any other note makes the editor
// editable again (editor.js), which ends the trashed note's turn.
export function shownTrashed() {
  return $('note-editor').classList.contains('read-only') ? trash.shownId : null;
}

// Whether the sidebar shows the Trash (search and arrows then work on it).
export function inTrashView() {
  return trash.viewing;
}

// The trashed notes the search text matches (title or body, any letter case).
function matching() {
  const q = trash.query.trim().toLowerCase();
  if (q === '') return trash.notes;
  return trash.notes.filter((n) => n.title.toLowerCase().includes(q) || n.body.toLowerCase().includes(q));
}

function itemHtml(note) {
  const q = trash.query.trim();
  const shown = note.id === shownTrashed();
  const snippet = snippetOf(note.body);
  // Only the shown note's entry is in the tab order (see keepReachable).
  let html = `<div class="note-item trash-item${shown ? ' active' : ''}" data-id="${escAttr(note.id)}" role="option" ` +
    `aria-selected="${shown}" tabindex="${shown ? 0 : -1}">`;
  html += `<div class="note-item-header"><span class="note-item-title">${highlight(note.title || 'Untitled', q)}</span></div>`;
  if (snippet !== '') html += `<div class="note-item-preview">${highlight(snippet, q)}</div>`;
  html += `<div class="note-item-meta">Trashed ${escHtml(fmtDate(note.trashedAt))}</div></div>`;
  return html;
}

// Draws the Trash's list and its count.
function renderTrash() {
  const count = trash.notes.length;
  $('trash-count').textContent = String(count);
  $('trash-btn').setAttribute('aria-label', `Trash, ${count} ${count === 1 ? 'note' : 'notes'}`);
  $('empty-trash-btn').disabled = count === 0;
  if (!trash.viewing) return;
  const shown = matching();
  const list = $('trash-list');
  list.innerHTML = shown.map(itemHtml).join('');
  keepReachable();
  const empty = $('trash-empty');
  empty.textContent = count === 0 ? 'The Trash is empty' : 'No notes found';
  empty.classList.toggle('visible', shown.length === 0);
}

// The list is one tab stop, as the notes list is: Tab reaches it at the shown note's entry, or at
// the first when that one is not listed; the arrow keys go along the entries (navigateTrash).
function keepReachable() {
  const list = $('trash-list');
  if (list.querySelector('.trash-item[tabindex="0"]')) return;
  const first = list.querySelector('.trash-item');
  if (first) first.tabIndex = 0;
}

// Reads the Trash from the store again and draws it. Resolves once done; a failure leaves the
// Trash as it was shown.
export async function refreshTrash() {
  const run = ++trash.reads;
  let notes;
  try {
    notes = (await DB.listTrash()).map(normalize);
  } catch (err) {
    logError('list_trash failed:', err);
    return;
  }
  if (run !== trash.reads) return;
  trash.notes = notes;
  renderTrash();
  // The note on screen left the Trash meanwhile (another machine's edit brought it back, or it
  // went for good).
  if (shownTrashed() !== null && !notes.some((n) => n.id === shownTrashed())) {
    const id = shownTrashed();
    trash.shownId = null;
    if (findNote(id)) openNote(id);
    else closeEditor();
  }
}

function setSearchField(text) {
  $('search-input').value = text;
  $('search-clear').style.display = text === '' ? 'none' : 'flex';
}

// Shows the Trash in the sidebar; the notes' search text is kept for when the notes come back.
export function showTrash() {
  if (trash.viewing) return;
  trash.viewing = true;
  trash.liveQuery = state.searchQuery;
  trash.query = '';
  setSearchField('');
  $('search-input').placeholder = 'Search Trash\u2026';
  $('search-input').setAttribute('aria-label', 'Search the Trash');
  $('sidebar').classList.add('trash-mode');
  $('trash-btn').setAttribute('aria-pressed', 'true');
  renderTrash();
  refreshTrash();
}

// Back to the notes, with their search text; a trashed note on screen, or none, gives way to the
// note open before or the first note.
export function showNotes() {
  if (!trash.viewing) return;
  trash.viewing = false;
  $('sidebar').classList.remove('trash-mode');
  $('trash-btn').setAttribute('aria-pressed', 'false');
  $('search-input').placeholder = 'Search\u2026';
  $('search-input').setAttribute('aria-label', 'Search notes');
  setSearchField(trash.liveQuery);
  state.searchQuery = trash.liveQuery;
  if (shownTrashed() !== null || state.currentId === null) leaveShown();
  renderSidebar();
}

// The editor shows the note that was open before a trashed one was, or the first note.
function leaveShown() {
  trash.shownId = null;
  const next = findNote(trash.before) ?? sortRuns(state.notes, byPinnedThenUpdated)[0];
  if (next) openNote(next.id);
  else closeEditor();
}

function onTrashSearch() {
  trash.query = $('search-input').value;
  $('search-clear').style.display = trash.query === '' ? 'none' : 'flex';
  renderTrash();
}

function clearTrashSearch() {
  setSearchField('');
  trash.query = '';
  $('search-input').focus();
  renderTrash();
}

// Shows a trashed note read-only, with the bar that offers Restore and Delete Forever.
export function openTrashed(id) {
  const note = trash.notes.find((n) => n.id === id);
  if (!note) return;
  if (state.currentId !== null) trash.before = state.currentId;
  trash.shownId = id;
  showReadOnly(note);
  $('note-meta').textContent = `Trashed ${fmtDate(note.trashedAt)}`;
  $('trash-bar-text').textContent = `This note is in the Trash (moved there ${fmtDate(note.trashedAt)}).`;
  for (const el of $('trash-list').querySelectorAll('.trash-item')) {
    el.classList.toggle('active', el.dataset.id === id);
    el.setAttribute('aria-selected', String(el.dataset.id === id));
    el.tabIndex = el.dataset.id === id ? 0 : -1;
  }
  keepReachable();
}

// Opens the next (+1) or previous (-1) note of the Trash's list, without wrapping.
export function navigateTrash(direction) {
  const shown = matching();
  if (shown.length === 0) return;
  const at = shown.findIndex((n) => n.id === shownTrashed());
  let target;
  if (at < 0) target = direction > 0 ? shown[0] : shown[shown.length - 1];
  else target = shown[Math.max(0, Math.min(shown.length - 1, at + direction))];
  if (target.id !== shownTrashed()) openTrashed(target.id);
  focusItem(target.id);
}

function focusItem(id) {
  for (const el of $('trash-list').querySelectorAll('.trash-item')) if (el.dataset.id === id) el.focus();
}

// Moves the open note to the Trash at once: its pending typing is stored first, then the note
// leaves the list, its neighbour opens and the toast offers Undo for UNDO_MS.
export async function trashOpenNote() {
  const id = state.currentId;
  if (id === null || !findNote(id)) return;
  await saveBeforeQuit();
  const idx = noteIndex(id);
  if (idx < 0) return;
  const [note] = state.notes.splice(idx, 1);
  let moved;
  try {
    moved = await DB.trash(id);
  } catch (err) {
    if (!findNote(id)) state.notes.splice(Math.min(idx, state.notes.length), 0, note);
    renderSidebar();
    toast(`Failed to delete note: ${errText(err)}`);
    return;
  }
  if (state.currentId === id) {
    const next = state.notes[idx] ?? state.notes[idx - 1];
    if (next) openNote(next.id);
    else closeEditor();
  }
  renderSidebar();
  refreshTrash();
  if (!moved) return; // the store had no live note by that id: nothing to undo
  const away = () => ($('note-editor').style.display === 'none' ? $('notes-list') : $('body-input')).focus();
  const undo = toast('Note moved to Trash', UNDO_MS, { label: 'Undo', run: () => restoreNote(id), away });
  undo.title = 'Undo (Ctrl+Z)';
  undo.setAttribute('aria-keyshortcuts', 'Control+Z');
  undo.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      hideToast();
    }
  });
  lastTrashed = { id, undo };
  // The keyboard stays with the notes, so nothing typed next goes astray; Ctrl+Z (or Tab to the
  // toast) takes the move back while the toast shows.
  away();
}

// The note the shown toast can bring back, with the toast's Undo button.
let lastTrashed = null;

// Takes back the last move to the Trash while its toast still offers Undo; false (and nothing
// done) once the toast has gone.
export function undoLastTrash() {
  if (lastTrashed === null || lastTrashed.undo.disabled || !lastTrashed.undo.isConnected) return false;
  lastTrashed.undo.click();
  lastTrashed = null;
  return true;
}

// Brings a trashed note back as it was and opens it; the notes are shown again.
export async function restoreNote(id) {
  let note;
  try {
    note = await DB.restore(id);
  } catch (err) {
    toast(`Failed to restore the note: ${errText(err)}`);
    return;
  }
  if (note === null || note === undefined) {
    await refreshTrash();
    return;
  }
  if (!findNote(id)) state.notes.unshift(listEntry(note));
  trash.notes = trash.notes.filter((n) => n.id !== id);
  if (shownTrashed() === id) trash.shownId = null;
  if (trash.viewing) showNotes();
  renderTrash();
  await renderSidebar();
  await openNote(id, note);
  refreshTrash();
  $('body-input').focus();
}

// Delete Forever of the trashed note on screen: asks first.
export function askDeleteForever() {
  if (shownTrashed() !== null) askInModal('delete-modal', 'delete-cancel');
}

async function deleteForever() {
  hideModal('delete-modal');
  const id = shownTrashed();
  if (id === null) return;
  const at = matching().findIndex((n) => n.id === id);
  try {
    await DB.delete(id);
  } catch (err) {
    toast(`Failed to delete note: ${errText(err)}`);
    return;
  }
  trash.notes = trash.notes.filter((n) => n.id !== id);
  trash.shownId = null;
  renderTrash();
  const rest = matching();
  const next = rest[at] ?? rest[at - 1];
  if (next) {
    openTrashed(next.id);
    focusItem(next.id);
  } else {
    closeEditor();
    $('trash-back').focus();
  }
  toast('Note deleted');
  refreshTrash();
}

// Empty Trash: asks first, naming how many notes go; those notes, and no note trashed meanwhile,
// are the ones deleted.
export function askEmptyTrash() {
  const count = trash.notes.length;
  if (count === 0) return;
  trash.emptying = trash.notes.map((n) => n.id);
  $('empty-trash-msg').textContent =
    `${count === 1 ? 'The note' : `All ${count} notes`} in the Trash will be permanently deleted. ` +
    'This action cannot be undone.';
  $('empty-trash-confirm').textContent = `Delete ${count} ${count === 1 ? 'Note' : 'Notes'}`;
  askInModal('empty-trash-modal', 'empty-trash-cancel');
}

async function emptyTrash() {
  hideModal('empty-trash-modal');
  const ids = new Set(trash.emptying);
  trash.emptying = [];
  let gone;
  try {
    gone = await DB.emptyTrash([...ids]);
  } catch (err) {
    toast(`Failed to empty the Trash: ${errText(err)}`);
    return;
  }
  trash.notes = trash.notes.filter((n) => !ids.has(n.id));
  if (ids.has(shownTrashed())) {
    trash.shownId = null;
    closeEditor();
  }
  renderTrash();
  $('trash-back').focus();
  toast(`Trash emptied: ${gone} ${gone === 1 ? 'note' : 'notes'} deleted`);
  refreshTrash();
}

// The delete button and Ctrl+Delete: a live note goes to the Trash, a trashed one asks to be
// deleted for good.
export function deleteShown() {
  if (shownTrashed() !== null) askDeleteForever();
  else trashOpenNote();
}

// Deletes for good the notes trashed TRASH_KEEP_MS or longer ago (never the note on screen), now
// and then once a day; the host thins the notes' history with it. The Trash is read again when
// some went.
async function purge() {
  trash.purgeTimer = setTimeout(purge, PURGE_EVERY_MS);
  let gone = 0;
  try {
    gone = await DB.purgeTrash(shownTrashed() ?? state.currentId ?? undefined);
  } catch (err) {
    logError('purge_trash failed:', err);
  }
  if (gone > 0) await refreshTrash();
}

function onListClick(event) {
  const item = event.target.closest('.trash-item');
  if (item) openTrashed(item.dataset.id);
}

function onListKeyDown(event) {
  if (event.key !== 'Enter') return;
  const item = event.target.closest('.trash-item');
  if (item && item === event.target) openTrashed(item.dataset.id);
}

// Wires the Trash's controls, reads its count and starts the purge. Run once at start.
export function initTrash() {
  const on = (id, type, handler) => $(id).addEventListener(type, handler);
  on('trash-btn', 'click', () => (trash.viewing ? showNotes() : showTrash()));
  on('trash-back', 'click', () => {
    showNotes();
    $('trash-btn').focus();
  });
  on('trash-list', 'click', onListClick);
  on('trash-list', 'keydown', onListKeyDown);
  on('empty-trash-btn', 'click', askEmptyTrash);
  on('trash-restore', 'click', () => shownTrashed() !== null && restoreNote(shownTrashed()));
  on('trash-delete', 'click', askDeleteForever);
  on('delete-btn', 'click', deleteShown);
  on('delete-cancel', 'click', () => hideModal('delete-modal'));
  on('delete-confirm', 'click', deleteForever);
  on('empty-trash-cancel', 'click', () => hideModal('empty-trash-modal'));
  // A new note shows among the notes.
  on('new-note-btn', 'click', showNotes);
  on('empty-btn', 'click', showNotes);
  on('empty-trash-confirm', 'click', emptyTrash);
  purge().then(() => refreshTrash());
}

// The search field and its clear button: the Trash's search when it is shown, the notes' otherwise.
export function onSearchField() {
  if (trash.viewing) onTrashSearch();
  else onSearchInput();
}

export function onSearchClear() {
  if (trash.viewing) clearTrashSearch();
  else clearSearch();
}
