// Restore from a backup: the host's menu item sends an event; the page lists the backups by date
// with their note counts, asks for a confirmation, has the host replace the store and reloads.

import { $, toast, errText, logError, showModal, hideModal, escHtml } from './ui.js';
import { saveCurrentNote, hasUnsavedText } from './editor.js';
import { state } from './state.js';
import { hostInvoke, listenToHost } from './host.js';

export const RESTORE_EVENT = 'plim://restore-backup';

let backups = [];
let chosen = null; // the backup picked in the list
let confirming = false;

function describe(backup) {
  const when = new Date(backup.created_at).toLocaleString();
  const count = backup.notes === null ? 'unreadable' : `${backup.notes} note${backup.notes === 1 ? '' : 's'}`;
  return { when, count };
}

function renderList() {
  const list = $('restore-list');
  list.innerHTML = backups
    .map((b, i) => {
      const { when, count } = describe(b);
      const picked = chosen === b ? ' selected' : '';
      return `<li><button type="button" class="restore-item${picked}" data-index="${i}" aria-pressed="${picked !== ''}">` +
        `<span class="restore-date">${escHtml(when)}</span>` +
        `<span class="restore-count">${escHtml(count)}</span></button></li>`;
    })
    .join('');
  $('restore-confirm').disabled = chosen === null;
}

function showStep() {
  $('restore-list').style.display = confirming ? 'none' : '';
  const confirm = $('restore-confirm');
  if (confirming) {
    const { when, count } = describe(chosen);
    $('restore-msg').textContent =
      `Replace all your notes with the backup of ${when} (${count})? ` +
      'Your notes as they are now are backed up first, so this can be undone.';
    confirm.textContent = 'Replace Notes';
    confirm.disabled = false;
  } else {
    $('restore-msg').textContent =
      backups.length === 0 ? 'There are no backups yet.' : 'Choose the backup to go back to.';
    confirm.textContent = 'Restore\u2026';
    renderList();
  }
}

export async function openRestoreDialog() {
  const invoke = hostInvoke();
  if (!invoke) return;
  chosen = null;
  confirming = false;
  try {
    backups = await invoke('list_backups', {});
  } catch (err) {
    toast(`Could not list backups: ${errText(err)}`);
    return;
  }
  showStep();
  showModal('restore-modal');
}

async function onConfirm() {
  if (chosen === null) return;
  if (!confirming) {
    confirming = true;
    showStep();
    return;
  }
  const confirm = $('restore-confirm');
  confirm.disabled = true;
  // What is typed goes into the store first, so the backup taken before the restore holds it.
  if (state.saveTimer !== null || hasUnsavedText()) {
    clearTimeout(state.saveTimer);
    state.saveTimer = null;
    await saveCurrentNote();
  }
  const invoke = hostInvoke();
  try {
    await invoke('restore_backup', { name: chosen.name });
  } catch (err) {
    logError('restore_backup failed:', err);
    toast(`Could not restore the backup: ${errText(err)}`);
    confirm.disabled = false;
    return;
  }
  hideModal('restore-modal');
  window.location.reload();
}

export function initRestoreDialog() {
  $('restore-list').addEventListener('click', (event) => {
    const item = event.target.closest('.restore-item');
    if (!item) return;
    chosen = backups[Number(item.dataset.index)] ?? null;
    renderList();
  });
  $('restore-cancel').addEventListener('click', () => hideModal('restore-modal'));
  $('restore-confirm').addEventListener('click', () => onConfirm());
}

// Listens for the menu's request to restore; a failure to listen is ignored (the menu item then
// has no effect).
export function listenForRestoreRequests() {
  listenToHost(RESTORE_EVENT, () => openRestoreDialog());
}
