// The open note's history in the window: the list of its earlier versions (when, how much
// changed), one version shown against the current text, Restore This Version and Copy as New
// Note. The view lies over the editor; every text in it is set as text, never as markup.

import { DB, normalizeNote, listEntry } from './db.js';
import { state, findNote, noteIndex } from './state.js';
import { $, toast, errText, fmtDate, logError, showModal, hideModal } from './ui.js';
import { renderSidebar } from './sidebar.js';
import { openNote, takeSaved, saveBeforeQuit } from './editor.js';
import { noteVersions, versionText, restoreVersion, clearVersions, onNoteLeft } from './revisions.js';
import { diffLines, countChanges } from './linediff.js';

// How many of the newest versions the list reads whole to say how much each changed; older ones
// show their size. Each read is one store command (<= 20 ms by the store's benchmark), made one
// after another behind the list.
const CHANGE_COUNT_LIMIT = 40;
// A shown difference with more rows than this keeps only CONTEXT unchanged lines around each
// change, so that a note of many thousands of lines lays out quickly.
const FULL_ROWS = 3000;
const CONTEXT = 3;

// The history being shown: { id, entries, list (counts the lists read), texts (revision ->
// version), selected, against (the current text the shown version was compared with, or null) },
// or null.
let session = null;

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('aria-') || key === 'role' || key === 'tabindex') node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

function closeIcon() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  for (const [k, v] of Object.entries({
    viewBox: '0 0 24 24',
    width: '14',
    height: '14',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '2',
    'stroke-linecap': 'round',
    'aria-hidden': 'true',
  })) {
    svg.setAttribute(k, v);
  }
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', 'M18 6L6 18M6 6l12 12');
  svg.append(path);
  return svg;
}

// Builds the view's elements inside the main area, hidden. Once, at start.
function build() {
  const view = el(
    'section',
    { id: 'versions-view', class: 'hidden', 'aria-labelledby': 'versions-heading' },
    el(
      'div',
      { class: 'versions-top' },
      el('h2', { id: 'versions-heading', text: 'History' }),
      el('span', { id: 'versions-note', class: 'versions-note' }),
      el('button', { type: 'button', id: 'versions-clear', class: 'btn', text: 'Clear History\u2026' }),
      el(
        'button',
        {
          type: 'button',
          id: 'versions-close',
          class: 'icon-btn',
          title: 'Close history (Esc)',
          'aria-label': 'Close history',
        },
        closeIcon(),
      ),
    ),
    el(
      'div',
      { class: 'versions-body' },
      el(
        'div',
        { class: 'versions-side' },
        el('p', { id: 'versions-empty', class: 'versions-empty hidden', role: 'status' }),
        el('ul', { id: 'versions-list', class: 'versions-list', 'aria-label': 'Earlier versions' }),
      ),
      el(
        'div',
        { class: 'versions-pane' },
        el(
          'div',
          { class: 'versions-bar' },
          el('p', { id: 'versions-caption', class: 'versions-caption', 'aria-live': 'polite' }),
          el('button', {
            type: 'button',
            id: 'versions-restore',
            class: 'btn btn-primary',
            text: 'Restore This Version',
            disabled: true,
          }),
          el('button', { type: 'button', id: 'versions-copy', class: 'btn', text: 'Copy as New Note', disabled: true }),
        ),
        el('p', { id: 'versions-meta', class: 'versions-meta hidden' }),
        el(
          'p',
          { id: 'versions-legend', class: 'versions-legend hidden' },
          el('span', { class: 'diff-add diff-key', text: '+ only in this version' }),
          el('span', { class: 'diff-del diff-key', text: '\u2212 only in the current text' }),
        ),
        el('div', {
          id: 'versions-diff',
          class: 'versions-diff',
          tabindex: '0',
          role: 'region',
          'aria-label': 'This version against the current text',
        }),
      ),
    ),
  );
  $('main').append(view);
}

export function historyOpen() {
  return session !== null;
}

function currentText() {
  return { title: $('note-title-input').value, body: $('body-input').value };
}

// "+3 -1 lines" (with a minus sign) for a change, "no change in the text" for none.
function changeLabel({ added, removed }) {
  if (added === 0 && removed === 0) return 'no change in the text';
  const lines = added + removed === 1 ? 'line' : 'lines';
  return `+${added} \u2212${removed} ${lines}`;
}

function sizeLabel(bytes) {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
}

function localTime(ms) {
  return new Date(ms).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

function items() {
  return [...$('versions-list').querySelectorAll('.version-item')];
}

function renderList() {
  const list = $('versions-list');
  const empty = $('versions-empty');
  list.replaceChildren();
  const { entries } = session;
  $('versions-view').classList.toggle('empty', entries.length === 0);
  if (entries.length === 0) {
    empty.textContent =
      'No earlier versions of this note yet. A version is kept when its text has stood for a minute, ' +
      'when you switch to another note and when you quit.';
    empty.classList.remove('hidden');
    return;
  }
  empty.classList.add('hidden');
  entries.forEach((entry, i) => {
    const item = el(
      'button',
      {
        type: 'button',
        class: 'version-item',
        tabindex: i === 0 ? '0' : '-1',
        title: localTime(entry.saved_at),
      },
      el(
        'span',
        { class: 'version-line' },
        el('span', { class: 'version-when', text: fmtDate(entry.saved_at) }),
        el('span', { class: 'version-change', text: sizeLabel(entry.size) }),
      ),
      el('span', { class: 'version-sub', text: `${localTime(entry.saved_at)} · ${entry.title || 'Untitled'}` }),
    );
    item.dataset.revision = String(entry.revision);
    list.append(el('li', {}, item));
  });
}

function markSelected() {
  for (const item of items()) {
    const on = session !== null && Number(item.dataset.revision) === session.selected;
    item.classList.toggle('selected', on);
    item.setAttribute('aria-current', on ? 'true' : 'false');
  }
}

// Reads a version once per open view; null when the store no longer has it.
async function readVersion(s, revision) {
  if (s.texts.has(revision)) return s.texts.get(revision);
  const text = await versionText(s.id, revision);
  s.texts.set(revision, text);
  return text;
}

// Fills in, newest first, how much each version changed against the one before it.
async function countChangesInBackground(s) {
  const list = s.list;
  const upto = Math.min(s.entries.length, CHANGE_COUNT_LIMIT);
  for (let i = 0; i < upto; i++) {
    let newer;
    let older = null;
    try {
      newer = await readVersion(s, s.entries[i].revision);
      if (i + 1 < s.entries.length) older = await readVersion(s, s.entries[i + 1].revision);
    } catch (err) {
      logError('reading a version failed:', err);
      return;
    }
    if (session !== s || s.list !== list) return;
    const item = items()[i];
    if (!item || newer === null) continue;
    const span = item.querySelector('.version-change');
    if (i + 1 === s.entries.length) {
      span.textContent = 'oldest kept';
    } else if (older !== null) {
      const counts = countChanges(diffLines(older.body, newer.body).ops);
      span.textContent = changeLabel(counts);
      span.setAttribute('aria-label', `${counts.added} lines added, ${counts.removed} removed`);
    }
  }
}

// The rows of a difference, long unchanged runs shortened when there are many rows.
function diffRows(ops) {
  const rows = [];
  const shorten = ops.length > FULL_ROWS;
  for (let i = 0; i < ops.length; ) {
    if (!shorten || ops[i].kind !== 'same') {
      rows.push(ops[i++]);
      continue;
    }
    let end = i;
    while (end < ops.length && ops[end].kind === 'same') end++;
    const keepHead = i === 0 ? 0 : CONTEXT;
    const keepTail = end === ops.length ? 0 : CONTEXT;
    if (end - i <= keepHead + keepTail + 1) {
      while (i < end) rows.push(ops[i++]);
      continue;
    }
    for (let k = 0; k < keepHead; k++) rows.push(ops[i + k]);
    rows.push({ kind: 'skip', count: end - i - keepHead - keepTail });
    for (let k = end - keepTail; k < end; k++) rows.push(ops[k]);
    i = end;
  }
  return rows;
}

const MARKS = { same: ' ', add: '+', del: '\u2212' };

function renderDiff(ops) {
  const out = document.createDocumentFragment();
  for (const row of diffRows(ops)) {
    if (row.kind === 'skip') {
      out.append(el('div', { class: 'diff-line diff-skip', text: `\u22ef ${row.count} unchanged lines` }));
      continue;
    }
    const line = el(
      'div',
      { class: `diff-line diff-${row.kind}` },
      el('span', { class: 'diff-mark', text: MARKS[row.kind] }),
      el('span', { class: 'diff-text', text: row.text === '' ? '\u200b' : row.text }),
    );
    out.append(line);
  }
  $('versions-diff').replaceChildren(out);
}

// A note that left the notes while its history is shown (a sync round moved it to the Trash)
// takes no version back: the store refuses a trashed note's restore.
function setActions(enabled) {
  $('versions-restore').disabled = !enabled || !findNote(session?.id);
  $('versions-copy').disabled = !enabled;
}

// Shows one version against the current text.
async function view(revision) {
  const s = session;
  if (s === null) return;
  s.selected = revision;
  markSelected();
  setActions(false);
  let version;
  try {
    version = await readVersion(s, revision);
  } catch (err) {
    if (session === s) $('versions-caption').textContent = `Could not read this version: ${errText(err)}`;
    return;
  }
  if (session !== s || s.selected !== revision) return;
  const entry = s.entries.find((e) => e.revision === revision);
  if (version === null || !entry) {
    $('versions-caption').textContent = 'This version is no longer kept.';
    $('versions-diff').replaceChildren();
    return;
  }
  const now = currentText();
  s.against = now;
  const { ops, exact } = diffLines(now.body, version.body);
  const counts = countChanges(ops);
  const when = `${fmtDate(entry.saved_at)} (${localTime(entry.saved_at)})`;
  $('versions-caption').textContent =
    counts.added + counts.removed === 0
      ? `Saved ${when}: the same text as the current one.`
      : `Saved ${when}: ${changeLabel(counts)} against the current text` +
        (exact ? '.' : ' (too many changes to match line by line: shown as replaced).');
  const meta = [];
  if (version.title !== now.title) meta.push(`Title in this version: ${version.title || 'Untitled'}`);
  const tags = Array.isArray(version.tags) ? version.tags : [];
  const currentTags = findNote(s.id)?.tags ?? [];
  if (tags.join('\n') !== currentTags.join('\n')) {
    meta.push(`Tags in this version: ${tags.length ? tags.join(', ') : 'none'}`);
  }
  $('versions-meta').textContent = meta.join(' · ');
  $('versions-meta').classList.toggle('hidden', meta.length === 0);
  $('versions-legend').classList.remove('hidden');
  renderDiff(ops);
  $('versions-diff').scrollTop = 0;
  setActions(true);
}

// No version chosen: the pane invites a choice.
function showNoVersion(s) {
  s.selected = null;
  s.against = null;
  markSelected();
  setActions(false);
  $('versions-caption').textContent =
    s.entries.length === 0 ? '' : 'Choose a version to see how it differs from the current text.';
  $('versions-diff').replaceChildren();
  $('versions-legend').classList.add('hidden');
  $('versions-meta').classList.add('hidden');
}

// Reads the note's versions into the view and focuses the newest (the close button when there
// are none); showNewest: also shows the newest against the current text.
async function loadList(s, showNewest = false) {
  let entries;
  try {
    entries = await noteVersions(s.id);
  } catch (err) {
    if (session === s) {
      $('versions-empty').textContent = `Could not read the history: ${errText(err)}`;
      $('versions-empty').classList.remove('hidden');
    }
    return;
  }
  if (session !== s) return;
  s.list += 1;
  s.entries = entries;
  renderList();
  showNoVersion(s);
  const first = items()[0];
  if (first) first.focus();
  else $('versions-close').focus();
  if (showNewest && entries.length > 0) await view(entries[0].revision);
  countChangesInBackground(s);
}

// Opens the open note's history over the editor; what is typed is stored first.
export async function openVersions() {
  const id = state.currentId;
  if (id === null || !findNote(id)) return;
  if (session?.id === id) {
    (items().find((i) => i.tabIndex === 0) ?? $('versions-close')).focus();
    return;
  }
  const s = { id, entries: [], list: 0, texts: new Map(), selected: null, against: null };
  session = s;
  $('versions-note').textContent = $('note-title-input').value || 'Untitled';
  $('versions-list').replaceChildren();
  $('versions-empty').classList.add('hidden');
  $('versions-caption').textContent = 'Reading the history\u2026';
  $('versions-diff').replaceChildren();
  $('versions-legend').classList.add('hidden');
  $('versions-meta').classList.add('hidden');
  setActions(false);
  $('note-editor').inert = true;
  $('versions-view').classList.remove('hidden');
  $('versions-close').focus();
  await saveBeforeQuit();
  if (session !== s) return;
  await loadList(s);
}

// After the store changed under the page (a sync round): when the open note's history is shown
// and its versions, or the text they are compared with, are no longer what the view shows, reads
// them again. The chosen version stays chosen, and the keyboard on its entry, while the store
// still keeps it; a view that shows the store's state already is left as it is. Resolves once
// done; a failure to read leaves the view as it was.
export async function refreshVersions() {
  const s = session;
  if (s === null || s.id !== state.currentId) return;
  let entries;
  try {
    entries = await noteVersions(s.id);
  } catch (err) {
    logError('reading the history again failed:', err);
    return;
  }
  if (session !== s) return;
  const now = currentText();
  const listChanged = JSON.stringify(entries) !== JSON.stringify(s.entries);
  const textChanged = s.against !== null && (s.against.title !== now.title || s.against.body !== now.body);
  if (!listChanged && !textChanged) return;
  $('versions-note').textContent = now.title || 'Untitled';
  if (listChanged) {
    const onList = $('versions-list').contains(document.activeElement);
    const focused = onList ? Number(document.activeElement.dataset.revision) : null;
    const kept = entries.some((e) => e.revision === s.selected) ? s.selected : null;
    s.list += 1;
    s.entries = entries;
    s.texts.clear(); // a revision number the store let go of may come back for another text
    renderList();
    if (kept === null) showNoVersion(s);
    else for (const item of items()) item.tabIndex = Number(item.dataset.revision) === kept ? 0 : -1;
    if (onList) {
      const all = items();
      const back = all.find((i) => Number(i.dataset.revision) === focused) ?? all.find((i) => i.tabIndex === 0);
      (back ?? $('versions-close')).focus();
    }
    countChangesInBackground(s);
  }
  if (s.selected !== null) await view(s.selected);
}

// Closes the view; the editor gets the focus back unless focusEditor is false.
export function closeVersions(focusEditor = true) {
  if (session === null) return;
  session = null;
  $('versions-view').classList.add('hidden');
  $('note-editor').inert = false;
  $('versions-diff').replaceChildren();
  $('versions-list').replaceChildren();
  if (focusEditor) $('body-input').focus();
}

export function toggleVersions() {
  if (session !== null && session.id === state.currentId) closeVersions();
  else openVersions();
}

async function restoreSelected() {
  const s = session;
  if (s === null || s.selected === null) return;
  if (!findNote(s.id)) {
    toast('This note is no longer among your notes: restore it from the Trash first');
    return closeVersions(false);
  }
  if (state.currentId !== s.id) return closeVersions(false);
  setActions(false);
  await saveBeforeQuit();
  let note;
  try {
    note = await restoreVersion(s.id, s.selected);
  } catch (err) {
    toast(`Could not restore this version: ${errText(err)}`);
    if (session === s) setActions(true);
    return;
  }
  if (note === null || note === undefined) {
    toast('This version is no longer kept');
    if (session === s) await loadList(s);
    return;
  }
  const saved = normalizeNote(note);
  const idx = noteIndex(s.id);
  if (idx >= 0) {
    const entry = state.notes[idx];
    takeSaved(entry, saved);
    state.notes.splice(idx, 1);
    state.notes.unshift(entry);
  }
  renderSidebar();
  if (state.currentId === s.id) await openNote(s.id, saved);
  if (session !== s) return;
  $('versions-note').textContent = saved.title || 'Untitled';
  toast('Version restored. The text it replaced is now the newest version in the list.', 4000);
  // The text just replaced is the newest version now: shown at once, so undoing is one step.
  s.texts.clear();
  await loadList(s, true);
  if (session === s) items()[0]?.focus();
}

async function copySelected() {
  const s = session;
  if (s === null || s.selected === null) return;
  setActions(false);
  let copy;
  try {
    const version = await readVersion(s, s.selected);
    if (version === null) {
      toast('This version is no longer kept');
      if (session === s) await loadList(s);
      return;
    }
    const created = normalizeNote(await DB.create());
    copy = normalizeNote(
      await DB.update({ id: created.id, title: version.title, body: version.body, pinned: false }),
    );
    for (const tag of version.tags ?? []) copy.tags = await DB.addTag(created.id, tag);
  } catch (err) {
    toast(`Could not copy this version: ${errText(err)}`);
    if (session === s) setActions(true);
    return;
  }
  state.notes.unshift(listEntry(copy));
  closeVersions(false);
  renderSidebar();
  await openNote(copy.id, copy);
  $('body-input').focus();
  toast('Copied as a new note');
}

// Clear History: asks whether this note's versions or every note's go, then forgets them.
function askClear() {
  if (session === null) return;
  showModal('clear-history-modal');
  $('clear-history-cancel').focus();
}

async function clearHistory(everyNote) {
  hideModal('clear-history-modal');
  const s = session;
  if (s === null) return;
  try {
    await clearVersions(everyNote ? undefined : s.id);
  } catch (err) {
    toast(`Could not clear the history: ${errText(err)}`);
    return;
  }
  toast(everyNote ? 'History of every note cleared' : 'History of this note cleared');
  if (session !== s) return;
  s.texts.clear();
  await loadList(s);
}

function cancelClear() {
  hideModal('clear-history-modal');
  if (session !== null) $('versions-clear').focus();
}

// Up, Down, Home and End move along the list; the rest of the page does not see arrow keys or
// Escape while the view has the focus.
function onViewKeyDown(event) {
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    closeVersions();
    return;
  }
  if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) return;
  event.stopPropagation();
  const all = items();
  const at = all.indexOf(document.activeElement);
  if (at < 0) return; // arrows scroll the difference as usual
  event.preventDefault();
  const next = {
    ArrowDown: Math.min(at + 1, all.length - 1),
    ArrowUp: Math.max(at - 1, 0),
    Home: 0,
    End: all.length - 1,
  }[event.key];
  all[at].tabIndex = -1;
  all[next].tabIndex = 0;
  all[next].focus();
}

// Builds the view and wires its controls; the History button and Ctrl+Shift+H open it.
export function initVersions() {
  build();
  $('history-btn')?.addEventListener('click', () => toggleVersions());
  $('versions-close').addEventListener('click', () => closeVersions());
  $('versions-restore').addEventListener('click', () => restoreSelected());
  $('versions-copy').addEventListener('click', () => copySelected());
  $('versions-clear').addEventListener('click', askClear);
  $('clear-history-cancel').addEventListener('click', cancelClear);
  $('clear-history-note').addEventListener('click', () => clearHistory(false));
  $('clear-history-all').addEventListener('click', () => clearHistory(true));
  $('versions-view').addEventListener('keydown', onViewKeyDown);
  $('versions-list').addEventListener('click', (event) => {
    const item = event.target.closest('.version-item');
    if (!item) return;
    for (const other of items()) other.tabIndex = other === item ? 0 : -1;
    view(Number(item.dataset.revision));
  });
  // Another note opened (from the list, a new note, a copy): this history is done with.
  onNoteLeft((id) => {
    if (session?.id === id) closeVersions(false);
  });
}
