// The sidebar: the list of notes (sections, search marking, tag badges), the count, the search
// field and moving between notes with the arrow keys.

import { DB, listEntry, snippetOf } from './db.js';
import { state, byPinnedThenUpdated, notesByIds } from './state.js';
import { $, escHtml, escAttr, fmtDate, logError } from './ui.js';

// Entries are added to the list in chunks: the first ones at once, later ones as the list is
// scrolled towards them, so a rebuild over many notes costs what the user can see. A search
// asks the store for the ids of its matches a window at a time, for the same reason. Thirty
// entries fill the list's height about twice; more only lays out entries nobody sees
// (bench/page/ui-bench-native.mjs, 10,000 notes, busy machine: search keystroke to frame,
// median 32 ms).
const CHUNK = 30;
const STAR =
  '<svg class="pin-icon" width="11" height="11" viewBox="0 0 24 24" fill="currentColor" role="img" aria-label="pinned">' +
  '<path d="M12 2l2.5 6.5L21 10l-5 4.5 1.5 6.5L12 17.5 6.5 21 8 14.5 3 10l6.5-1.5z"/></svg>';

// What the list asks of the rest of the page, set once at start (interface.js): opening a note
// belongs to the editor, which itself rebuilds this list.
const wiring = { openNote: () => {} };

export function wireSidebar(handlers) {
  Object.assign(wiring, handlers);
}

let startedRebuilds = 0;
let shownRebuild = 0; // the rebuild whose rows the list shows
let rows = []; // what the shown rebuild lists: {label} or a note
let rendered = 0; // how many of rows are in the list element
// For a shown search whose matches are not all in rows yet: { query, total }.
let searchRest = null;
let fetchingRest = false;

// A new array of the notes sorted stably by `order`. The page's lists are made of a few runs
// already in order (the store's order, with saved notes moved to the front), so runs are found
// and merged pairwise: a few passes over the notes instead of a full comparison sort.
export function sortRuns(notes, order) {
  let runs = [];
  for (let start = 0, i = 1; i <= notes.length; i++) {
    if (i === notes.length || order(notes[i - 1], notes[i]) > 0) {
      runs.push(notes.slice(start, i));
      start = i;
    }
  }
  while (runs.length > 1) {
    const merged = [];
    for (let r = 0; r + 1 < runs.length; r += 2) merged.push(mergeRuns(runs[r], runs[r + 1], order));
    if (runs.length % 2 === 1) merged.push(runs[runs.length - 1]);
    runs = merged;
  }
  return runs[0] ?? [];
}

// Two sorted runs into one; on equal keys the first run's note comes first.
function mergeRuns(a, b, order) {
  const out = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < a.length && j < b.length) out[k++] = order(a[i], b[j]) > 0 ? b[j++] : a[i++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

const newestFirst = (a, b) => b.updatedAt - a.updatedAt;

// Stable sort by update time, newest first.
export function sortByUpdated(notes) {
  return sortRuns(notes, newestFirst);
}

// All the store's matches for the search text, whole, newest first.
async function searchWhole(query) {
  return sortByUpdated((await DB.search(query)).map(listEntry));
}

// The first `limit` matches of a search, newest first, and how many there are in all. The page
// holds an entry for every note, so it asks the store only for ids and lists its own entries;
// when it lacks one of them (a note the store has and the page has not loaded), it asks for
// whole notes.
async function searchWindow(query, limit) {
  const { total, ids } = await DB.searchIds(query, 0, limit);
  const held = notesByIds(ids);
  if (held !== null) return { notes: held, total };
  const all = await searchWhole(query);
  return { notes: all, total: all.length };
}

// The notes to list, in list order: all notes pinned first, or the store's matches by time.
export async function getFilteredNotes() {
  if (state.searchQuery === '') return sortRuns(state.notes, byPinnedThenUpdated);
  try {
    return (await searchWindow(state.searchQuery, Infinity)).notes;
  } catch (err) {
    logError('search failed:', err);
    return [];
  }
}

function escRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

let markQuery = null;
let markRegExp = null;

// The text escaped, with each occurrence of query (any letter case, taken literally) marked.
export function highlight(text, query) {
  if (query === '') return escHtml(text);
  if (query !== markQuery) {
    markQuery = query;
    markRegExp = new RegExp(escRegExp(query), 'gi');
  }
  const re = markRegExp;
  re.lastIndex = 0;
  let out = '';
  let from = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    out += escHtml(text.slice(from, m.index));
    out += `<mark class="search-highlight">${escHtml(m[0])}</mark>`;
    from = m.index + m[0].length;
  }
  return out + escHtml(text.slice(from));
}

function noteItemHtml(note) {
  const q = state.searchQuery;
  const open = note.id === state.currentId;
  const title = note.title || 'Untitled';
  const snippet = snippetOf(note.preview);
  // An option is named by its content, title first; only the open note's entry is in the tab
  // order (see keepReachable).
  let html = `<div class="note-item${open ? ' active' : ''}" data-id="${escAttr(note.id)}" role="option" ` +
    `aria-selected="${open}" tabindex="${open ? 0 : -1}">`;
  html += '<div class="note-item-header">';
  html += `<span class="note-item-title">${highlight(title, q)}</span>${note.pinned ? STAR : ''}</div>`;
  if (note.tags.length > 0) {
    html += '<div style="margin-top:3px">';
    for (const tag of note.tags) html += `<span class="tag-badge">${escHtml(tag)}</span>`;
    html += '</div>';
  }
  if (snippet !== '') html += `<div class="note-item-preview">${highlight(snippet, q)}</div>`;
  html += `<div class="note-item-meta">${escHtml(fmtDate(note.updatedAt))}</div></div>`;
  return html;
}

function rowHtml(row) {
  // The labels are for the eye: a pinned entry says so itself.
  if (row.label === 'Pinned') return '<div class="list-section-label" aria-hidden="true">Pinned</div>';
  if (row.label === 'All notes') {
    return '<div class="list-section-label" aria-hidden="true" style="margin-top:4px">All notes</div>';
  }
  return noteItemHtml(row);
}

// The entry element for one note.
export function buildNoteItem(note) {
  const holder = document.createElement('div');
  holder.innerHTML = noteItemHtml(note);
  return holder.firstElementChild;
}

function appendRows(count) {
  const end = Math.min(rows.length, rendered + count);
  if (end <= rendered) return;
  let html = '';
  for (let i = rendered; i < end; i++) html += rowHtml(rows[i]);
  rendered = end;
  $('notes-list').insertAdjacentHTML('beforeend', html);
  keepReachable();
}

// Tab reaches the list at one entry: the open note's, or the first when none is listed.
function keepReachable() {
  const list = $('notes-list');
  if (list.querySelector('.note-item[tabindex="0"]')) return;
  const first = list.querySelector('.note-item');
  if (first) first.tabIndex = 0;
}

// Adds entries until the list is filled a screen beyond the given offset, or none are left;
// asks the store for the next window of a search's matches when those at hand run out.
function fillTo(offset) {
  const list = $('notes-list');
  const short = () => list.scrollHeight <= offset + 2 * list.clientHeight;
  while (rendered < rows.length && short()) appendRows(CHUNK);
  if (searchRest !== null && rendered === rows.length && short()) fetchRest();
}

// Brings in the next window of the shown search's matches, then fills the list on. A window
// holding a note the page lacks brings in all the rest as whole notes.
async function fetchRest() {
  if (fetchingRest) return;
  fetchingRest = true;
  const rebuild = shownRebuild;
  const { query, total } = searchRest;
  try {
    const { ids } = await DB.searchIds(query, rows.length, 4 * CHUNK);
    if (rebuild !== shownRebuild) return;
    const held = notesByIds(ids);
    if (held !== null && ids.length > 0) {
      rows = rows.concat(held);
      if (rows.length >= total) searchRest = null;
    } else {
      const all = await searchWhole(query);
      if (rebuild !== shownRebuild) return;
      rows = rows.concat(all.slice(rows.length));
      searchRest = null;
    }
  } catch (err) {
    logError('search failed:', err);
    if (rebuild === shownRebuild) searchRest = null;
  } finally {
    fetchingRest = false;
    fillTo($('notes-list').scrollTop); // for the rebuild shown now, which may be a newer one
  }
}

// Scroll handler of the list: brings in the entries the user scrolls towards.
export function onListScroll() {
  const list = $('notes-list');
  fillTo(list.scrollTop);
}

let searchUnderWay = null;
let rebuildsUnderWay = 0;

// Moves the active mark to the open note's entry. Opening a note changes nothing else in the
// list, so this stands in for a full rebuild there; a rebuild under way marks it itself.
export function markActive() {
  if (rebuildsUnderWay > 0) return;
  const list = $('notes-list');
  // The arrow keys move the keyboard along with the open note when it is on the list.
  const focused = list.contains(document.activeElement);
  for (const el of list.querySelectorAll('.note-item.active, .note-item[tabindex="0"]')) {
    el.classList.remove('active');
    el.setAttribute('aria-selected', 'false');
    el.tabIndex = -1;
  }
  const open = state.currentId === null ? [] : list.querySelectorAll(`.note-item[data-id="${CSS.escape(state.currentId)}"]`);
  for (const el of open) {
    el.classList.add('active');
    el.setAttribute('aria-selected', 'true');
    el.tabIndex = 0;
  }
  keepReachable();
  if (focused && open.length > 0) open[0].focus();
}

// Rebuilds the list from the working list or a fresh search. Only the newest rebuild started is
// shown: an older one whose answer comes later is dropped, so the list always matches the search
// text now in force. At most one search is at the store at a time; rebuilds started meanwhile wait
// for it, and all but the newest of them then give up without searching.
export async function renderSidebar() {
  rebuildsUnderWay++;
  try {
    await rebuildList();
  } finally {
    rebuildsUnderWay--;
  }
}

async function rebuildList() {
  const rebuild = ++startedRebuilds;
  const list = $('notes-list');
  const scroll = list.scrollTop;
  const query = state.searchQuery;
  let chosen;
  let total;
  if (query === '') {
    chosen = await getFilteredNotes();
    total = chosen.length;
  } else {
    while (searchUnderWay !== null) await searchUnderWay;
    if (rebuild !== startedRebuilds) return;
    // Enough matches to fill the list as far down as the rows shown now reach.
    const search = searchWindow(query, Math.max(rendered, CHUNK) + CHUNK).catch((err) => {
      logError('search failed:', err);
      return { notes: [], total: 0 };
    });
    searchUnderWay = search;
    try {
      ({ notes: chosen, total } = await search);
    } finally {
      searchUnderWay = null;
    }
  }
  if (rebuild !== startedRebuilds) return;
  shownRebuild = rebuild;
  searchRest = chosen.length < total ? { query, total } : null;

  const noResults = $('no-results');
  list.replaceChildren(noResults);
  const searching = state.searchQuery !== '';
  noResults.classList.toggle('visible', total === 0 && state.notes.length > 0 && searching);

  const pinned = searching ? [] : chosen.filter((n) => n.pinned);
  const rest = searching ? chosen : chosen.filter((n) => !n.pinned);
  rows = [];
  if (pinned.length > 0) {
    rows.push({ label: 'Pinned' }, ...pinned);
    if (rest.length > 0) rows.push({ label: 'All notes' });
  }
  for (const n of rest) rows.push(n);
  rendered = 0;
  appendRows(CHUNK);
  fillTo(scroll);

  const count = state.notes.length;
  $('note-count').textContent = `${count} ${count === 1 ? 'note' : 'notes'}`;
  list.scrollTop = scroll;
}

// Puts a text into the search field and narrows the list to it (tag badges and chips).
export function searchFor(text) {
  state.searchQuery = text;
  $('search-input').value = text;
  $('search-clear').style.display = 'flex';
  renderSidebar();
}

export function onSearchInput() {
  const text = $('search-input').value;
  state.searchQuery = text;
  $('search-clear').style.display = text === '' ? 'none' : 'flex';
  renderSidebar();
}

export function clearSearch() {
  const input = $('search-input');
  input.value = '';
  state.searchQuery = '';
  $('search-clear').style.display = 'none';
  input.focus();
  renderSidebar();
}

// Click in the list: an entry opens its note; a tag badge inside it then narrows to its tag.
export function onListClick(event) {
  const item = event.target.closest('.note-item');
  if (item) wiring.openNote(item.dataset.id);
  const badge = event.target.closest('.tag-badge');
  if (badge) searchFor(badge.textContent);
}

// Enter on a focused entry opens its note.
export function onListKeyDown(event) {
  if (event.key !== 'Enter') return;
  const item = event.target.closest('.note-item');
  if (item && item === event.target) wiring.openNote(item.dataset.id);
}

// Opens the next (+1) or previous (-1) note of the pinned-first order, without wrapping. It
// counts from the note being opened while its text is on its way, so that keys pressed in quick
// succession each move one note on.
export function navigateList(direction) {
  if (state.notes.length === 0) return;
  const from = state.openingId ?? state.currentId;
  const ordered = sortRuns(state.notes, byPinnedThenUpdated);
  const at = ordered.findIndex((n) => n.id === from);
  let target;
  if (at < 0) target = direction > 0 ? ordered[0] : ordered[ordered.length - 1];
  else target = ordered[Math.max(0, Math.min(ordered.length - 1, at + direction))];
  if (target.id !== from) wiring.openNote(target.id);
}
