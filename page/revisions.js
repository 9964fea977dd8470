// A note's earlier versions as the store keeps them: the host's history commands, and the
// checkpoints the page asks for when a note is left. In browser mode no history is kept.

import { hostInvoke } from './host.js';

function call(cmd, args, otherwise) {
  const invoke = hostInvoke();
  if (!invoke) return Promise.resolve(otherwise);
  try {
    return Promise.resolve(invoke(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// The note's earlier versions, newest first: [{ revision, saved_at, title, size }] (saved_at in
// ms, size in bytes of title and body). Empty for an unknown note and in browser mode.
export function noteVersions(id) {
  return call('note_history', { id }, []).then((list) => (Array.isArray(list) ? list : []));
}

// One earlier version whole: { title, body, tags, saved_at }, or null when the note has no such
// revision (thinned away, or the note is gone).
export function versionText(id, revision) {
  return call('get_revision', { id, revision }, null);
}

// Makes the version the note's text and tags, after the store has kept the text it replaces as a
// version of its own. Resolves to the note as now stored, or null when there is no such revision.
export function restoreVersion(id, revision) {
  return call('restore_revision', { id, revision }, null);
}

// Forgets the earlier versions of note id, or of every note when id is undefined; resolves to
// how many went (0 in browser mode).
export function clearVersions(id) {
  return call('clear_history', id === undefined ? {} : { id }, 0);
}

const leaveListeners = new Set();

// Calls fn(id) whenever the editor leaves note id for another note; until the returned function
// is called.
export function onNoteLeft(fn) {
  leaveListeners.add(fn);
  return () => leaveListeners.delete(fn);
}

// Asks the store to keep note id's current text as a version (it skips a text it holds already).
// Send it after the note's last save: the host runs store commands one at a time in the order
// sent, so the version holds that save. Nothing waits for it and a failure changes nothing else.
export function checkpoint(id) {
  call('checkpoint_history', { id }, false).catch(() => {});
}

// Notes saved from the editor since they were last kept as a version (or opened).
const edited = new Set();

// The editor sent a save of note id.
export function noteEdited(id) {
  edited.add(id);
}

// Keeps note id's current text as a version when the editor saved it since it was last kept: a
// note only looked at keeps no copy of its text (its text is the note itself).
export function keepIfEdited(id) {
  if (edited.delete(id)) checkpoint(id);
}

// The editor is leaving note id for another, its last save sent already: keeps a version of it
// when it was edited and tells the listeners.
export function noteLeft(id) {
  keepIfEdited(id);
  for (const fn of leaveListeners) fn(id);
}
