// The document-wide keyboard map: rules tried in order, the first match applies.

import { $, toast, hideModal } from './ui.js';
import { createNote, saveCurrentNote } from './editor.js';
import { navigateList } from './sidebar.js';
import { undoEdit, redoEdit, hasEditUndo } from './history.js';
import { toggleVersions, historyOpen, closeVersions } from './versions.js';
import { deleteShown, inTrashView, navigateTrash, showNotes, shownTrashed, undoLastTrash } from './trash.js';

// Typing in the open note is undone first; with none, a move to the Trash its toast still offers.
function undoTypingOrTrash() {
  if (hasEditUndo() || !undoLastTrash()) undoEdit();
}

// A note in the Trash is read-only and has no history to show.
function toggleHistory() {
  if (shownTrashed() === null) toggleVersions();
}

// Arrow keys move between notes unless they belong to a text field (the search field excepted).
function arrowsFree() {
  const el = document.activeElement;
  if (!el) return true;
  if (el.tagName === 'TEXTAREA') return false;
  return !(el.tagName === 'INPUT' && el.id !== 'search-input');
}

// Each rule: [test(event, modifier), action(event)].
const RULES = [
  [
    (e, m) => m && e.key === 'n',
    () => {
      showNotes(); // a new note shows among the notes
      createNote();
    },
  ],
  [
    (e, m) => m && e.key === 'f',
    () => {
      const input = $('search-input');
      input.focus();
      input.select();
    },
  ],
  [
    (e, m) => m && e.key === 's',
    // "Saved" once the store has taken the text; a failed save shows its error instead.
    () => saveCurrentNote().then((ok) => ok && toast('Saved')),
  ],
  [(e, m) => m && e.shiftKey && (e.key === 'Delete' || e.key === 'Backspace'), deleteShown],
  [(e, m) => m && e.key === 'Delete', deleteShown],
  [(e, m) => m && e.key === 'p', () => $('preview-toggle').click()],
  [(e, m) => m && e.shiftKey && (e.key === 'H' || e.key === 'h'), toggleHistory],
  [(e, m) => m && e.key === 'z' && !e.shiftKey, undoTypingOrTrash],
  [(e, m) => m && ((e.key === 'z' && e.shiftKey) || (e.key === 'y' && !e.shiftKey)), redoEdit],
  [(e, m) => m && e.key === 'Z', redoEdit],
];

export function onDocumentKeyDown(event) {
  const modifier = event.ctrlKey || event.metaKey;
  for (const [test, action] of RULES) {
    if (test(event, modifier)) {
      event.preventDefault();
      action(event);
      return;
    }
  }
  if (event.key === 'Escape') {
    const overlays = [...document.querySelectorAll('.modal-overlay')];
    const dialogOpen = overlays.some((overlay) => !overlay.classList.contains('hidden'));
    for (const overlay of overlays) if (!overlay.classList.contains('hidden')) hideModal(overlay.id);
    // The note's history closes once no dialog is left above it.
    if (!dialogOpen && historyOpen()) closeVersions();
    return;
  }
  if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && arrowsFree()) {
    event.preventDefault();
    (inTrashView() ? navigateTrash : navigateList)(event.key === 'ArrowDown' ? 1 : -1);
  }
}
