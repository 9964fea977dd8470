// Before the desktop host quits it sends plim://before-quit and waits (a few seconds at most)
// for the promise the listener returns: the open note's last edits are stored first, then its
// text is kept as a version when it was edited.

import { saveBeforeQuit } from './editor.js';
import { listenToHost } from './host.js';
import { keepIfEdited } from './revisions.js';
import { state } from './state.js';

const QUIT_EVENT = 'plim://before-quit';

// Registers the listener; a failure to listen is ignored (the host then quits without waiting).
export function listenForQuit() {
  listenToHost(QUIT_EVENT, () => {
    const saved = saveBeforeQuit();
    // Sent right behind the save, which the host stores first; the host waits for every store
    // command still open before it ends, so the quit waits for no further answer here.
    if (state.currentId !== null) keepIfEdited(state.currentId);
    return saved;
  });
}
