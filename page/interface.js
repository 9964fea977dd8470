// The notes interface: wires every control and key, and starts the page (app.js loads it).

import { isNative, listenToHost } from './host.js';
import { state } from './state.js';
import { $, toast, errText, logError, showModal, hideModal } from './ui.js';
import {
  createNote,
  scheduleSave,
  duplicateNote,
  restoreOpenNote,
  openNote,
  onBeforeUnload,
  latestText,
  takeSaved,
  saveCurrentNote,
  saveBeforeQuit,
  refreshOpenNote,
} from './editor.js';
import {
  renderSidebar,
  onListClick,
  onListKeyDown,
  onListScroll,
  wireSidebar,
} from './sidebar.js';
import { togglePreview, togglePin, onTagKeyDown, updateCursorPos, wireNotebar } from './notebar.js';
import { pushHistory, wireHistory } from './history.js';
import { wireTransfer } from './transfer.js';
import {
  detectPlatform,
  removeOldTheme,
  installPendingUpdate,
  listenForUpdateRequests,
  warnIfNotInApplications,
} from './update.js';
import { onDocumentKeyDown } from './shortcuts.js';
import { initRestoreDialog, listenForRestoreRequests } from './backups.js';
import { listenForQuit } from './quit.js';
import { showHostNotice } from './notice.js';
import { initSync, readSyncStatus, syncReady } from './sync.js';
import { readNotes, reloadNotes } from './reload.js';
import { initVersions, refreshVersions } from './versions.js';
import { initTrash, refreshTrash, onSearchField, onSearchClear } from './trash.js';

const on = (id, type, handler) => $(id).addEventListener(type, handler);

// Tab in the title and the body has a job of its own; right after Escape it moves the focus, as
// anywhere else, so the keyboard always gets out of them.
let tabMovesFocus = false;
function noteTabKeys(event) {
  if (['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) return false;
  const moves = tabMovesFocus;
  tabMovesFocus = event.key === 'Escape';
  return event.key === 'Tab' && moves;
}

// Replaces the selection in the body (or inserts at the caret) with two spaces; in a read-only
// body Tab moves the focus on, as anywhere else.
function insertIndent(event) {
  if (noteTabKeys(event) || event.key !== 'Tab' || event.currentTarget.readOnly) return;
  event.preventDefault();
  const body = $('body-input');
  const { selectionStart: start, selectionEnd: end, value } = body;
  body.value = `${value.slice(0, start)}  ${value.slice(end)}`;
  body.selectionStart = body.selectionEnd = start + 2;
  scheduleSave();
}

export function initEvents() {
  on('new-note-btn', 'click', () => createNote());
  on('empty-btn', 'click', () => createNote());
  on('note-title-input', 'input', () => {
    scheduleSave();
    pushHistory(state.currentId);
  });
  on('note-title-input', 'keydown', (event) => {
    // To the body; a read-only note's Tab goes on to the bar of the Trash first.
    if (noteTabKeys(event)) return;
    if ((event.key === 'Tab' || event.key === 'Enter') && !event.currentTarget.readOnly) {
      event.preventDefault();
      $('body-input').focus();
    }
  });
  on('body-input', 'input', () => {
    scheduleSave();
    pushHistory(state.currentId);
    updateCursorPos();
  });
  on('body-input', 'keydown', insertIndent);
  on('body-input', 'click', updateCursorPos);
  on('body-input', 'keyup', updateCursorPos);
  on('search-input', 'input', onSearchField);
  on('search-clear', 'click', onSearchClear);
  on('preview-toggle', 'click', togglePreview);
  on('pin-btn', 'click', () => togglePin());
  on('duplicate-btn', 'click', async () => {
    if (state.currentId !== null) await duplicateNote(state.currentId);
  });
  on('update-confirm', 'click', () => installPendingUpdate());
  on('update-dismiss', 'click', () => hideModal('update-modal'));
  wireTransfer(on);
  on('shortcuts-btn', 'click', () => showModal('shortcuts-modal'));
  on('shortcuts-close', 'click', () => hideModal('shortcuts-modal'));
  // The menu's Keyboard Shortcuts shows this same list.
  listenToHost('plim://keyboard-shortcuts', () => showModal('shortcuts-modal'));
  for (const overlay of document.querySelectorAll('.modal-overlay')) {
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) hideModal(overlay.id);
    });
  }
  on('tag-input', 'keydown', onTagKeyDown);
  document.addEventListener('keydown', onDocumentKeyDown);
  on('notes-list', 'click', onListClick);
  on('notes-list', 'keydown', onListKeyDown);
  on('notes-list', 'scroll', onListScroll);
  initRestoreDialog();
  initVersions();
  initSync(takeInSyncedNotes);
  initTrash();
}

// Another device's notes arrived: what is typed is stored first (the host keeps both texts when
// they differ), then the list, the open note and its history when shown are as the store has them.
async function takeInSyncedNotes() {
  await saveBeforeQuit();
  await reloadNotes();
  await refreshOpenNote();
  await refreshVersions();
  await refreshTrash();
  if (state.saveTimer !== null) await saveBeforeQuit();
}

// The modules call each other only through what is wired here, so none imports another that
// imports it back.
function wireModules() {
  wireSidebar({ openNote });
  wireNotebar({ latestText, takeSaved });
  wireHistory({ saveCurrentNote });
}

// Starts the page. early: the sync status, list and remembered note reads app.js already started
// ({ syncStatus, list, reopen }, promises of those commands' answers; reopen is { id, note } or
// null), or null to start them here.
export async function init(early = null) {
  wireModules();
  try {
    const platform = detectPlatform();
    document.body.setAttribute('data-platform', platform);
    removeOldTheme();
    showHostNotice();
    for (const el of document.querySelectorAll('.shortcut-row .mod')) {
      el.textContent = platform === 'darwin' ? 'Cmd' : 'Ctrl';
    }
    // Read before the list, so that the list holds every change the status counts.
    const syncStatus = isNative() ? readSyncStatus(early?.syncStatus) : Promise.resolve(null);
    try {
      state.notes = await readNotes(undefined, early?.list);
    } catch (err) {
      logError('Failed to load notes:', err);
      state.notes = [];
    }
    initEvents();
    await renderSidebar();
    performance.mark('plim-sidebar-shown'); // read by the benchmarks
    window.addEventListener('beforeunload', onBeforeUnload);
    if (!restoreOpenNote(early?.reopen) && state.notes.length > 0) {
      let pick = null;
      for (const n of state.notes) {
        if (n.pinned && (pick === null || n.updatedAt > pick.updatedAt)) pick = n;
      }
      openNote((pick ?? state.notes[0]).id);
    }
    if (!isNative()) {
      toast('Running in browser mode (in-memory store)');
    } else {
      listenForQuit();
      listenForUpdateRequests();
      listenForRestoreRequests();
      syncReady(await syncStatus);
      warnIfNotInApplications();
    }
  } catch (err) {
    logError('init failed:', err);
    toast(`Failed to initialize: ${errText(err)}`);
  }
}

