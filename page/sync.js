// Sync through a folder that a sync program keeps the same on the user's computers: the dialog
// that sets it up, the state in the sidebar footer (with the choice a held mass deletion asks
// for), and taking in what other devices changed.

import { $, toast, errText, logError, showModal, hideModal } from './ui.js';
import { hostInvoke, listenToHost } from './host.js';
import { tooLargeText, tooLargeTitle } from './too_large.js';

export const STATUS_EVENT = 'plim://sync-status';
export const NOTES_CHANGED_EVENT = 'plim://notes-changed';
// The footer's "Synced 2 min ago" is brought up to date this often while sync is on.
const FOOTER_REFRESH_MS = 30000;
// A round shorter than this never shows "Syncing...": the minute rounds that find nothing new
// take a millisecond, and a footer that blinks every minute costs a repaint for nothing.
const SHOW_SYNCING_AFTER_MS = 700;

let status = { folder: null, state: 'off', last_synced_at: null, error: null, round: 0, withheld: 0, skipped: [], too_large: [] };
let chosen = null; // {folder, kind} from the folder panel, not yet synced with
let refreshTimer = null;
let syncingTimer = null;
let syncingShown = false;
let busy = false;
let settling = false; // the answer to a held mass deletion is on its way
// Called with each notes-changed event once wired: saves what is typed, reloads the list and
// refreshes the open note (interface.js wires it).
let takeInChanges = async () => {};

function invoke(cmd, args = {}) {
  return hostInvoke()(cmd, args);
}

function hasHost() {
  return hostInvoke() !== null;
}

// "just now", "2 min ago", "3 h ago", "4 days ago".
export function agoText(then, now = Date.now()) {
  const minutes = Math.floor(Math.max(0, now - then) / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  return `${days} day${days === 1 ? '' : 's'} ago`;
}

// The footer's words for a sync status; '' when sync is off.
export function footerText(s, now = Date.now()) {
  if (!s || s.state === 'off' || !s.folder) return '';
  if (s.state === 'syncing') return 'Syncing\u2026';
  if (s.state === 'error') return `Sync failed: ${s.error}`;
  return s.last_synced_at === null ? 'Not synced yet' : `Synced ${agoText(s.last_synced_at, now)}`;
}

// The footer's words for notes another device removed that the host held back; '' when none.
export function withheldText(s) {
  const n = s?.withheld ?? 0;
  if (!(n > 0)) return '';
  return `Another computer removed ${n} note${n === 1 ? '' : 's'}.`;
}

// The footer's short line for the parts of the sync folder the last round skipped ('' for none);
// the lines themselves go in its tooltip.
export function skippedText(s) {
  const n = Array.isArray(s?.skipped) ? s.skipped.length : 0;
  if (n === 0 || !s.folder || s.state === 'off') return '';
  return `Sync skipped ${n} item${n === 1 ? '' : 's'}`;
}

function setShown(el, text, title) {
  if (el.textContent !== text) el.textContent = text;
  if (el.title !== title) el.title = title;
  if (el.classList.contains('hidden') !== (text === '')) el.classList.toggle('hidden', text === '');
}

// The held deletion and the skipped parts of the folder, each shown only while there is one.
function renderNotices() {
  const guard = withheldText(status);
  const shown = guard !== '' && status.state !== 'off';
  if ($('sync-guard-text').textContent !== guard) $('sync-guard-text').textContent = guard;
  if ($('sync-guard').classList.contains('hidden') === shown) $('sync-guard').classList.toggle('hidden', !shown);
  for (const id of ['sync-guard-keep', 'sync-guard-remove']) {
    if ($(id).disabled !== settling) $(id).disabled = settling;
  }
  const lines = Array.isArray(status.skipped) ? status.skipped : [];
  setShown($('sync-skipped'), skippedText(status), lines.join('\n'));
  setShown($('sync-too-large'), tooLargeText(status), tooLargeTitle(status));
}

// The user's answer to a held mass deletion: remove the notes here too, or keep them (the host
// sends them back to the other computers).
async function settleDeletions(command) {
  if (settling) return;
  settling = true;
  renderNotices();
  try {
    const next = await invoke(command);
    settling = false;
    setStatus(next);
  } catch (err) {
    settling = false;
    renderNotices();
    toast(errText(err));
  }
}

// Touches the footer only when what it shows changes, so an idle window repaints nothing. A round
// not shown as "Syncing..." yet leaves the footer as it was: worked out afresh at the round's start,
// "Synced just now" would read "Synced 1 min ago" for the few ms until the round's end makes it
// "just now" again, two repaints a minute for nothing.
function renderFooter() {
  const el = $('sync-state');
  const quiet = status.state === 'syncing' && !syncingShown;
  if (quiet && !el.classList.contains('hidden')) return;
  const shown = quiet ? { ...status, state: 'idle' } : status;
  const text = footerText(shown);
  const title = status.state === 'error' ? status.error : status.folder ?? '';
  setShown(el, text, title);
  renderNotices();
  if (el.classList.contains('error') !== (status.state === 'error')) {
    el.classList.toggle('error', status.state === 'error');
  }
  const on = status.state !== 'off' && !!status.folder;
  if (on && refreshTimer === null) {
    refreshTimer = setInterval(renderFooter, FOOTER_REFRESH_MS);
  } else if (!on && refreshTimer !== null) {
    clearInterval(refreshTimer);
    refreshTimer = null;
  }
}

function setStatus(next) {
  if (!next || typeof next !== 'object') return;
  status = { ...status, ...next };
  if (status.state === 'syncing') {
    if (syncingTimer === null && !syncingShown) {
      syncingTimer = setTimeout(() => {
        syncingTimer = null;
        syncingShown = true;
        renderFooter();
      }, SHOW_SYNCING_AFTER_MS);
    }
  } else {
    clearTimeout(syncingTimer);
    syncingTimer = null;
    syncingShown = false;
  }
  renderFooter();
  if (!$('sync-modal').classList.contains('hidden')) renderDialog();
}

function showError(text) {
  const el = $('sync-error');
  el.textContent = text ?? '';
  el.classList.toggle('hidden', !text);
}

function renderDialog() {
  const folder = chosen?.folder ?? status.folder;
  // The field cuts long paths at their start (right-to-left); the marks keep the slashes where
  // they belong.
  $('sync-folder').textContent = folder ? `\u200E${folder}\u200E` : 'No folder chosen';
  $('sync-folder').title = folder ?? '';
  const on = status.state !== 'off' && !!status.folder;
  let message;
  if (chosen?.kind === 'new') {
    message =
      'A new sync folder. A passphrase encrypts your notes in it; every computer then needs the ' +
      'same passphrase. Leave it empty to keep the notes there readable.';
  } else if (chosen?.kind === 'encrypted') {
    message = 'This folder is encrypted. Enter the passphrase it was set up with.';
  } else if (chosen) {
    message = 'This folder already holds notes from another computer; they are merged with yours.';
  } else if (on) {
    message = 'Your notes sync through this folder with every computer that syncs it too.';
  } else {
    message =
      'Choose a folder that a sync program (Syncthing, Nextcloud, Dropbox) or a network share ' +
      'keeps the same on your computers. Your notes are merged through it.';
  }
  $('sync-msg').textContent = message;
  const needsPassphrase = status.error === 'sync folder is encrypted: a passphrase is needed';
  const askPass = chosen?.kind === 'new' || chosen?.kind === 'encrypted' || (!chosen && needsPassphrase);
  $('sync-pass-fields').classList.toggle('hidden', !askPass);
  $('sync-pass').placeholder = chosen?.kind === 'new' ? 'Passphrase (optional)' : 'Passphrase';
  $('sync-pass2').classList.toggle('hidden', chosen?.kind !== 'new');
  $('sync-stop').classList.toggle('hidden', !on);
  $('sync-start').disabled = busy || (!chosen && !on);
  $('sync-choose').disabled = busy;
}

export async function openSyncDialog() {
  if (!hasHost()) {
    toast('Sync needs the desktop program');
    return;
  }
  chosen = null;
  busy = false;
  $('sync-pass').value = '';
  $('sync-pass2').value = '';
  showError('');
  try {
    setStatus(await invoke('sync_status'));
  } catch (err) {
    logError('sync_status failed:', err);
  }
  renderDialog();
  showModal('sync-modal');
}

async function onChoose() {
  showError('');
  let answer;
  try {
    answer = await invoke('choose_sync_folder');
  } catch (err) {
    showError(errText(err));
    return;
  }
  if (!answer) return; // the panel was cancelled
  chosen = answer;
  $('sync-pass').value = '';
  $('sync-pass2').value = '';
  renderDialog();
  if (chosen.kind !== 'plain') $('sync-pass').focus();
}

async function onStart() {
  showError('');
  const passphrase = $('sync-pass').value;
  const asking = !$('sync-pass-fields').classList.contains('hidden');
  if (chosen?.kind === 'new' && passphrase !== $('sync-pass2').value) {
    showError('The two passphrases differ.');
    return;
  }
  if (asking && chosen?.kind !== 'new' && passphrase === '') {
    showError('Enter the passphrase.');
    return;
  }
  busy = true;
  renderDialog();
  try {
    const starting = chosen !== null || (asking && passphrase !== '');
    const next = starting
      ? await invoke('start_sync', { passphrase: asking && passphrase !== '' ? passphrase : null })
      : await invoke('sync_now');
    chosen = null;
    $('sync-pass').value = '';
    $('sync-pass2').value = '';
    busy = false;
    setStatus(next);
    hideModal('sync-modal');
  } catch (err) {
    busy = false;
    showError(errText(err));
    renderDialog();
  }
}

async function onStop() {
  busy = true;
  renderDialog();
  try {
    setStatus(await invoke('stop_sync'));
    chosen = null;
    hideModal('sync-modal');
    toast('Sync stopped');
  } catch (err) {
    showError(errText(err));
  }
  busy = false;
  renderDialog();
}

// Another device's changes: the page takes them in one event at a time, then tells the host it
// has, so its later saves count as edits of what it now shows. Events that come before the page
// holds its first list wait for it.
let pageReady;
let changeChain = new Promise((resolve) => {
  pageReady = resolve;
});
// The newest round whose changes the page holds: the one its first list was read after, then each
// one taken in. An event of a round already held is passed over.
let heldRound = 0;
function onNotesChanged(change) {
  changeChain = changeChain.then(async () => {
    if (typeof change?.round === 'number') {
      if (change.round <= heldRound) return;
      heldRound = change.round;
    }
    try {
      await takeInChanges();
      await invoke('sync_seen', { round: change.round });
    } catch (err) {
      logError('taking in synced notes failed:', err);
    }
  });
  return changeChain;
}

// A failure to listen is ignored: the footer then shows what the last answer said.
function listen(event, handler) {
  listenToHost(event, (e) => handler(e?.payload ?? e));
}

// Wires the footer button and the dialog; onChanges takes in another device's notes.
export function initSync(onChanges) {
  takeInChanges = onChanges;
  listen(STATUS_EVENT, setStatus);
  listen(NOTES_CHANGED_EVENT, onNotesChanged);
  $('sync-btn').addEventListener('click', () => openSyncDialog());
  $('sync-choose').addEventListener('click', () => onChoose());
  $('sync-start').addEventListener('click', () => onStart());
  $('sync-stop').addEventListener('click', () => onStop());
  $('sync-guard-keep').addEventListener('click', () => settleDeletions('sync_keep_deleted'));
  $('sync-guard-remove').addEventListener('click', () => settleDeletions('sync_allow_deletions'));
  $('sync-close').addEventListener('click', () => hideModal('sync-modal'));
  for (const id of ['sync-pass', 'sync-pass2']) {
    $(id).addEventListener('keydown', (event) => {
      if (event.key === 'Enter') onStart();
    });
    $(id).addEventListener('input', () => showError(''));
  }
}

// Asks the host for the state; answers the sync status (its round is what the list about to be
// read already holds), or null without a host. pending: the answer of a sync_status call already
// under way, if any.
export async function readSyncStatus(pending = null) {
  if (!hasHost()) return null;
  try {
    const s = await (pending ?? invoke('sync_status'));
    setStatus(s);
    return s;
  } catch (err) {
    logError('sync_status failed:', err);
    return null;
  }
}

// The page holds the list read after `known`'s status: what that status's round brought is in
// it, and later events are taken in from now on. Call once the page listens for host events.
// A round that ended after `known` was read but before the page listened sent its event to no
// one: the status read again here counts it, and it is taken in like an event.
export async function syncReady(known) {
  heldRound = known?.round ?? 0;
  if (known && known.round > 0) invoke('sync_seen', { round: known.round }).catch(() => {});
  pageReady();
  const now = await readSyncStatus();
  if (now && now.round > heldRound) onNotesChanged({ round: now.round });
}
