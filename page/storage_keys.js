// The names of what the page keeps in the window's local storage; no other module spells them.
// It imports nothing.

// The id of the note open when the page was last left, opened again at the next start.
export const LAST_OPEN_NOTE = 'plim-last-open';

// Set once the notice to move the program into /Applications has been shown for `version`.
export const placeWarned = (version) => `plim-place-warned-${version}`;

// A theme chosen by earlier versions; removed at start, the page having a single look.
export const OLD_THEME = 'plim-theme';
