// Replaces the page's list with the store's after changes made elsewhere (an import, another
// device's notes) and shows it again.

import { DB, normalizeNote } from './db.js';
import { state } from './state.js';
import { renderSidebar } from './sidebar.js';

export async function reloadNotes() {
  state.notes = (await DB.list()).map(normalizeNote);
  renderSidebar();
}
