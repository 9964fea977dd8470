// Before the desktop host quits it sends plim://before-quit and waits (a few seconds at most)
// for the promise the listener returns: the open note's last edits are stored first.

import { saveBeforeQuit } from './editor.js';
import { listenToHost } from './host.js';

const QUIT_EVENT = 'plim://before-quit';

// Registers the listener; a failure to listen is ignored (the host then quits without waiting).
export function listenForQuit() {
  listenToHost(QUIT_EVENT, () => saveBeforeQuit());
}
