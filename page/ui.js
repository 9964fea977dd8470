// Small page helpers: element lookup, toast, escaping, relative times, dialogs, storage, errors.

export const DEBUG = false;

export const $ = (id) => document.getElementById(id);

// Writes a caught failure to the console when DEBUG is on; silent otherwise.
export function logError(step, err) {
  if (DEBUG) console.error(step, err);
}

// The error's message, or the error itself as text (host errors arrive as plain strings).
export function errText(err) {
  if (err && typeof err === 'object' && 'message' in err && err.message !== undefined) return err.message;
  return String(err);
}

let toastTimer = null;
let toastAway = null;

// Shows a message in the toast; a newer message replaces it and gets its own full time. With an
// action ({ label, run, away }) the toast carries a button that runs it once and hides the toast;
// answers that button (or null), for a caller that moves the keyboard focus to it. away() is
// called when the toast hides while the focus is on that button, to put the focus elsewhere; the
// toast does not hide by itself while that button has the focus.
export function toast(message, duration = 2400, action = null) {
  const el = $('toast');
  if (el.contains(document.activeElement)) toastAway?.();
  el.textContent = message;
  el.classList.add('show');
  el.classList.toggle('has-action', action !== null);
  let button = null;
  if (action !== null) {
    button = document.createElement('button');
    button.type = 'button';
    button.className = 'toast-action';
    button.textContent = action.label;
    button.addEventListener('click', () => {
      hideToast();
      action.run();
    });
    // No time runs out under the keyboard: the toast waits while its button has the focus.
    button.addEventListener('focus', () => clearTimeout(toastTimer));
    button.addEventListener('blur', () => {
      if (!button.disabled && button.isConnected) toastTimer = setTimeout(hideToast, duration);
    });
    el.append(button);
  }
  toastAway = action?.away ?? null;
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, duration);
  return button;
}

// Hides the toast now (its text stays for whoever reads it last).
export function hideToast() {
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = null;
  const el = $('toast');
  const focused = el.contains(document.activeElement);
  el.classList.remove('show', 'has-action');
  for (const b of el.querySelectorAll('button')) b.disabled = true;
  if (focused) toastAway?.();
  toastAway = null;
}

// Text safe as element content (not for attribute values).
export function escHtml(value) {
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Text safe inside a double-quoted attribute value.
export function escAttr(value) {
  return escHtml(value).replace(/"/g, '&quot;');
}

// Relative time of t (ms since the epoch): "just now", "5m ago", "3h ago", "2d ago", else the date.
export function fmtDate(t) {
  const d = Date.now() - t;
  if (d < 60000) return 'just now';
  if (d < 3600000) return `${Math.floor(d / 60000)}m ago`;
  if (d < 86400000) return `${Math.floor(d / 3600000)}h ago`;
  if (d < 604800000) return `${Math.floor(d / 86400000)}d ago`;
  return new Date(t).toLocaleDateString();
}

// Each open dialog's overlay id, with the element that had the focus before it opened.
const focusBefore = new Map();

const FOCUSABLE = 'button, input, textarea, select, a[href], [tabindex]:not([tabindex="-1"])';

// The controls of a container the keyboard can reach now, in document order.
function focusables(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter(
    (el) => !el.disabled && el.getClientRects().length > 0 && el.type !== 'file',
  );
}

// Tab and Shift+Tab go round the controls of the open dialog and never leave it.
function trapTab(event) {
  if (event.key !== 'Tab') return;
  const overlay = [...document.querySelectorAll('.modal-overlay')].find((o) => !o.classList.contains('hidden'));
  if (!overlay) return;
  const controls = focusables(overlay);
  if (controls.length === 0) return;
  const at = controls.indexOf(document.activeElement);
  const last = controls.length - 1;
  let next = null;
  if (at < 0) next = event.shiftKey ? controls[last] : controls[0];
  else if (event.shiftKey && at === 0) next = controls[last];
  else if (!event.shiftKey && at === last) next = controls[0];
  if (next === null) return;
  event.preventDefault();
  next.focus();
}

// Shows a dialog with the keyboard on its first control (a caller may move it on); the keyboard
// stays inside it until hideModal gives the focus back to where it was.
export function showModal(id) {
  const overlay = $(id);
  if (focusBefore.size === 0) document.addEventListener('keydown', trapTab, true);
  if (!focusBefore.has(id)) focusBefore.set(id, document.activeElement);
  overlay.classList.remove('hidden');
  if (!overlay.contains(document.activeElement)) focusables(overlay)[0]?.focus();
}

// Hides a dialog; when the focus was inside it (or nowhere), it goes back to where it was before.
export function hideModal(id) {
  const overlay = $(id);
  overlay.classList.add('hidden');
  const back = focusBefore.get(id);
  focusBefore.delete(id);
  if (focusBefore.size === 0) document.removeEventListener('keydown', trapTab, true);
  const active = document.activeElement;
  const lost = active === null || active === document.body || overlay.contains(active);
  if (lost && back instanceof HTMLElement && back.isConnected) back.focus();
}

// Opens a dialog with the keyboard on focusId (its safe choice); hideModal gives the focus back.
export function askInModal(id, focusId) {
  showModal(id);
  $(focusId).focus();
}

// Local storage access; every storage error counts as nothing stored.
export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* storage unavailable or full: ignored */
  }
}

export function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
}
