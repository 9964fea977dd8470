// Per-note undo and redo of the title and body, in snapshots taken at most once per 800 ms.

import { state } from './state.js';
import { $ } from './ui.js';

// What undo and redo ask of the editor, set once at start (interface.js): saving the restored text.
const wiring = { saveCurrentNote: () => {} };

export function wireHistory(handlers) {
  Object.assign(wiring, handlers);
}

export const MAX_HISTORY = 100;
export const HISTORY_GROUP_MS = 800;

// note id -> { undoStack, redoStack }; snapshots are { title, body }, the newest last.
export const editorHistory = new Map();
// note id -> time of the note's latest typing snapshot or undo (absent counts as 0).
export const lastPushAt = new Map();

function fields() {
  return { title: $('note-title-input').value, body: $('body-input').value };
}

function same(a, b) {
  return a.title === b.title && a.body === b.body;
}

function pushCapped(stack, snapshot) {
  stack.push(snapshot);
  if (stack.length > MAX_HISTORY) stack.shift();
}

function putInFields(snapshot) {
  $('note-title-input').value = snapshot.title;
  $('body-input').value = snapshot.body;
}

// Starts the note's history anew from the text it opens with.
export function initHistory(id, title, body) {
  editorHistory.set(id, { undoStack: [{ title, body }], redoStack: [] });
}

// Records the fields after typing, unless they equal the newest snapshot or one was taken less
// than HISTORY_GROUP_MS ago.
export function pushHistory(id) {
  if (id === null || id === undefined || id === '') return;
  let history = editorHistory.get(id);
  if (!history) {
    history = { undoStack: [], redoStack: [] };
    editorHistory.set(id, history);
  }
  const now = fields();
  const top = history.undoStack[history.undoStack.length - 1];
  if (top && same(top, now)) return;
  const time = Date.now();
  if (time - (lastPushAt.get(id) ?? 0) < HISTORY_GROUP_MS) return;
  lastPushAt.set(id, time);
  pushCapped(history.undoStack, now);
  history.redoStack = [];
}

// Whether the open note has typing that undoEdit would take back.
export function hasEditUndo() {
  const id = state.currentId;
  const history = id === null ? undefined : editorHistory.get(id);
  if (!history || history.undoStack.length === 0) return false;
  return history.undoStack.length > 1 || !same(history.undoStack[history.undoStack.length - 1], fields());
}

export function undoEdit() {
  const id = state.currentId;
  const history = id === null ? undefined : editorHistory.get(id);
  if (!history || history.undoStack.length === 0) return;
  const now = fields();
  if (!same(history.undoStack[history.undoStack.length - 1], now)) {
    pushCapped(history.undoStack, now);
  }
  if (history.undoStack.length < 2) return;
  history.redoStack.push(history.undoStack.pop());
  putInFields(history.undoStack[history.undoStack.length - 1]);
  lastPushAt.set(id, Date.now());
  wiring.saveCurrentNote();
}

export function redoEdit() {
  const id = state.currentId;
  const history = id === null ? undefined : editorHistory.get(id);
  if (!history || history.redoStack.length === 0) return;
  const snapshot = history.redoStack.pop();
  history.undoStack.push(snapshot);
  putInFields(snapshot);
  wiring.saveCurrentNote();
}
