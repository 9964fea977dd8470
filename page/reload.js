// Reading the whole list of notes (at start-up, after an import, when the store changed under the
// page) without holding up the window: the store reads its list at one moment and hands it over
// in parts, each parsed and made ready in a task of its own; the working list is then replaced at
// once, keeping what the page itself did meanwhile, and the sidebar rebuilt once. The open note
// stays open and the editor is not touched. No answer the size of the whole list is ever made,
// which also keeps the page's memory down (bench/page/ui-bench-native.mjs, 100,000 notes, quiet
// machine: idle Pss 228 MB read in parts, 302 MB read whole, the blank window 138 MB). The list
// brings each body's preview, not the body (db.js listEntry): on another machine, the same
// benchmark gave 269 MB with previews against 300 MB with whole bodies (the blank window 181 MB),
// and a store of 100,000 notes of 1.6 KB (bench/store make-bench-store) 293 MB against 469 MB.

import { DB, listEntry, watchChanges } from './db.js';
import { state } from './state.js';
import { renderSidebar } from './sidebar.js';

let started = 0;

// The working list from the store's list, read at one moment, and the notes the page created,
// changed or deleted since that list was asked for (`touched`): those are taken from the page's
// own list as it is now, where they stand first (the page's most recent ones), or left out when
// the page no longer has them.
function merge(loaded, touched) {
  if (touched.size === 0) return loaded;
  const own = state.notes.filter((n) => touched.has(n.id));
  const merged = own.slice();
  for (const n of loaded) if (!touched.has(n.id)) merged.push(n);
  return merged;
}

// The store's whole list, read at one moment and taken a part at a time, as list entries (db.js
// listEntry) in list order. current() is asked as each part arrives: once it answers false
// nothing more is asked for and the reading resolves null. begun: the answer of a begin_note_list
// call already under way, if any. Rejects when the store cannot list.
export async function readNotes(current = () => true, begun = null) {
  const { list, parts } = await (begun ?? DB.beginList());
  const loaded = [];
  let next = DB.listPart(list, 0);
  for (let part = 0; part < parts; part++) {
    let notes;
    try {
      notes = await next;
    } catch (err) {
      if (!current()) return null; // a newer reading took the store's list over
      throw err;
    }
    if (!current()) return null;
    // The next part travels while this one is made ready.
    if (part + 1 < parts) next = DB.listPart(list, part + 1);
    for (const n of notes) loaded.push(listEntry(n));
  }
  return loaded;
}

// Reads every note from the store again into the working list and rebuilds the sidebar. When
// several run at once, only the newest replaces the list; the older ones resolve without
// changing anything. Rejects when the store cannot list (the working list is then unchanged).
export async function reloadNotes() {
  const run = ++started;
  const touched = new Set();
  const unwatch = watchChanges((id) => touched.add(id));
  try {
    const loaded = await readNotes(() => run === started);
    if (loaded === null) return;
    state.notes = merge(loaded, touched);
  } finally {
    unwatch();
  }
  await renderSidebar();
}
