// Update check and install driven by the host's update facility, the platform name, the one-time
// install-location notice and the clean-up of an old theme choice.

import { isNative, hostInvoke, hostUpdater, hostMetadata, listenToHost } from './host.js';
import { placeWarned, OLD_THEME } from './storage_keys.js';
import { $, toast, errText, logError, showModal, storageSet, storageRemove } from './ui.js';

// The version comes from the host bridge's metadata (its one source is the build); a page opened
// without the host is no release and says so.
export const APP_VERSION = hostMetadata()?.version || '0.0.0-browser';
export const CHECK_EVENT = 'plim://check-updates';
// What a copy installed by the system's package manager says of a newer version: the host
// installs none there, the package manager does.
export const PACKAGED_UPDATE_TEXT = 'Update with your software centre or apt';

let pendingUpdate = null;

// mode: 'busy' (checking: no Update button, "Cancel"), 'update' (Update button shown), else none.
export function showUpdateModal(title, message, mode) {
  $('update-title').textContent = title;
  $('update-msg').textContent = message;
  const confirm = $('update-confirm');
  const dismiss = $('update-dismiss');
  confirm.style.display = mode === 'update' ? '' : 'none';
  dismiss.textContent = mode === 'busy' ? 'Cancel' : 'Later';
  confirm.disabled = false;
  dismiss.disabled = false;
  showModal('update-modal');
}

export async function checkForUpdates() {
  const updater = hostUpdater();
  if (!isNative() || !updater) {
    toast('Update checks need the desktop app');
    return;
  }
  pendingUpdate = null;
  showUpdateModal('Checking for updates\u2026', '', 'busy');
  try {
    const update = await updater.check();
    if (update === null || update === undefined) {
      showUpdateModal('Up to date', 'You are on the latest version.');
    } else if (update.packaged === true) {
      showUpdateModal(`Version ${update.version} is available`, PACKAGED_UPDATE_TEXT);
    } else {
      pendingUpdate = update;
      showUpdateModal('Update available', `Version ${update.version} is ready.`, 'update');
    }
  } catch (err) {
    logError('update check failed:', err);
    showUpdateModal('Check failed', errText(err));
  }
}

// "Downloading update...", then " NN%" once the size is known, then the addition.
export function progressMessage(received, total, addition = '') {
  const percent = total > 0 ? ` ${Math.round((received / total) * 100)}%` : '';
  return `Downloading update\u2026${percent}${addition}`;
}

export async function installPendingUpdate() {
  const update = pendingUpdate;
  if (update === null) return;
  $('update-confirm').disabled = true;
  $('update-dismiss').disabled = true;
  let total = 0;
  let received = 0;
  const show = (addition) => {
    $('update-title').textContent = 'Downloading\u2026';
    $('update-msg').textContent = progressMessage(received, total, addition);
  };
  show(' Keep working \u2014 the app restarts itself when ready.');
  try {
    await update.downloadAndInstall((message) => {
      switch (message?.event) {
        case 'Started':
          if (message.data?.contentLength > 0) total = message.data.contentLength;
          break;
        case 'Progress':
          received += message.data?.chunkLength ?? 0;
          show();
          break;
        case 'Finished':
          $('update-msg').textContent = 'Restarting\u2026';
          break;
      }
    });
  } catch (err) {
    logError('update install failed:', err);
    showUpdateModal('Update failed', errText(err));
  }
}

// Listens for the menu's request to check for updates; a failure to listen is ignored.
export function listenForUpdateRequests() {
  listenToHost(CHECK_EVENT, () => checkForUpdates());
}

// On macOS, once per version, tells the user to move the program into /Applications.
export async function warnIfNotInApplications() {
  if (!isNative() || document.body.getAttribute('data-platform') !== 'darwin') return;
  const key = placeWarned(APP_VERSION);
  let warned;
  try {
    warned = window.localStorage.getItem(key);
  } catch {
    return;
  }
  if (warned !== null) return;
  const invoke = hostInvoke();
  if (!invoke) return;
  try {
    const dir = await invoke('install_dir');
    if (typeof dir === 'string' && dir !== '' && !dir.startsWith('/Applications/')) {
      toast('For updates to work, move Plim to /Applications', 5000);
      storageSet(key, '1');
    }
  } catch (err) {
    logError('install_dir failed:', err);
  }
}

export function detectPlatform() {
  const text = (typeof navigator !== 'undefined' && navigator.platform) || '';
  const lower = text.toLowerCase();
  if (lower.includes('mac')) return 'darwin';
  if (lower.includes('win')) return 'win32';
  if (lower.includes('linux')) return 'linux';
  return 'unknown';
}

// The page has a single look: forget a theme chosen by earlier versions.
export function removeOldTheme() {
  storageRemove(OLD_THEME);
  document.documentElement.removeAttribute('data-theme');
}

