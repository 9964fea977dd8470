// The sync footer's line for the notes sync cannot carry (an older version stored them too large,
// or under an id no other computer takes): how many, with each one's title and reason in its
// tooltip.

// The notes the status names ([{id, title, reason}]); none while sync is off.
function notesOf(s) {
  if (!s || s.state === 'off' || !s.folder || !Array.isArray(s.too_large)) return [];
  return s.too_large;
}

// "2 notes are too large to sync" ("cannot be synced" when a reason is not the size); '' for none.
export function tooLargeText(s) {
  const notes = notesOf(s);
  const n = notes.length;
  if (n === 0) return '';
  const size = notes.every((note) => String(note.reason ?? '').includes('larger than'));
  const verb = n === 1 ? 'is' : 'are';
  const what = size ? `${verb} too large to sync` : `cannot be synced`;
  return `${n} note${n === 1 ? '' : 's'} ${what}`;
}

// One line per note: "Title: its text is larger than 16 MiB" ("Untitled" for an empty title).
export function tooLargeTitle(s) {
  return notesOf(s)
    .map((note) => `${note.title || 'Untitled'}: ${note.reason}`)
    .join('\n');
}
