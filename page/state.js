// Page-wide state shared by the behaviour modules: the working list of notes and the open note.

export const state = {
  notes: [], // list entries (db.js listEntry: no bodies) in working order (not kept sorted)
  currentId: null, // id of the note open in the editor, or null
  openingId: null, // id of the note whose text is on its way to the editor, or null
  searchQuery: '', // search text in force
  saveTimer: null, // the one pending automatic save
  previewOn: false, // body shown as rendered Markdown
  transfer: null, // "import" or "export" while one runs: the host stores nothing else meanwhile
};

// The page's copy of the note with this id, or undefined when it is not in the working list.
export function findNote(id) {
  return state.notes.find((n) => n.id === id);
}

// id -> note over the working list, made again when the list is replaced or changes length.
let byId = null;
let byIdList = null;
let byIdLength = -1;

function indexById() {
  byId = new Map();
  for (const n of state.notes) byId.set(n.id, n);
  byIdList = state.notes;
  byIdLength = state.notes.length;
}

// The page's copies of the notes with these ids, in the same order; null when any of them is not
// in the working list. Much faster than findNote for many ids.
export function notesByIds(ids) {
  if (byIdList !== state.notes || byIdLength !== state.notes.length) indexById();
  const out = new Array(ids.length);
  for (let pass = 0; pass < 2; pass++) {
    let complete = true;
    for (let i = 0; i < ids.length; i++) {
      const n = byId.get(ids[i]);
      if (n === undefined) {
        complete = false;
        break;
      }
      out[i] = n;
    }
    if (complete) return out;
    indexById(); // notes were added and removed since the index was made: make it again once
  }
  return null;
}

// Position of the note in the working list, or -1.
export function noteIndex(id) {
  return state.notes.findIndex((n) => n.id === id);
}

// The page's copy of the open note, or undefined when none is open or it left the list.
export function currentNote() {
  return state.currentId === null ? undefined : findNote(state.currentId);
}

// Pinned first, then the most recently updated first; the sort is stable.
export function byPinnedThenUpdated(a, b) {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  return b.updatedAt - a.updatedAt;
}
