// The progress bar of a long import or export: the host reports the notes done as events while
// it works; the bar appears only once a transfer has lasted a moment and leaves when it ends.

import { $ } from './ui.js';
import { state } from './state.js';
import { listenToHost } from './host.js';

export const PROGRESS_EVENT = 'plim://transfer-progress';
// A transfer still running this long after its first report shows the bar; shorter ones end with
// their toast alone (1,000 notes import in about a tenth of a second).
export const SHOW_AFTER_MS = 300;

const VERB = { import: 'Importing', export: 'Exporting' };

const count = (n) => Number(n).toLocaleString('en-US');

// "Importing 12,000 of 100,000 notes", or "Importing notes..." while the total is not known yet.
export function progressText(kind, done, total) {
  const verb = VERB[kind] ?? 'Working';
  return total > 0 ? `${verb} ${count(Math.min(done, total))} of ${count(total)} notes` : `${verb} notes\u2026`;
}

function render(kind, done, total) {
  const bar = $('transfer-progress');
  $('transfer-text').textContent = progressText(kind, done, total);
  $('transfer-fill').style.width = total > 0 ? `${(Math.min(done, total) / total) * 100}%` : '0%';
  if (total > 0) {
    bar.setAttribute('aria-valuemax', String(total));
    bar.setAttribute('aria-valuenow', String(Math.min(done, total)));
  } else {
    bar.removeAttribute('aria-valuenow');
  }
}

// Runs work() (a promise-returning host call) with the progress bar of `kind` ("import" or
// "export") following the host's reports, and resolves or rejects as work() does. Without the
// host's events it only runs work().
export async function withProgress(kind, work) {
  let unlisten = null;
  let showTimer = null;
  let reported = false;
  const listening = listenToHost(PROGRESS_EVENT, ({ payload }) => {
    if (!payload || payload.kind !== kind) return;
    render(kind, payload.done ?? 0, payload.total ?? 0);
    if (reported) return;
    reported = true;
    showTimer = setTimeout(() => $('transfer-progress').classList.add('show'), SHOW_AFTER_MS);
  });
  // Without listening (no host events, or listening failed) the transfer runs without a bar.
  if (listening) unlisten = await listening;
  state.transfer = kind;
  try {
    return await work();
  } finally {
    state.transfer = null;
    if (showTimer !== null) clearTimeout(showTimer);
    $('transfer-progress').classList.remove('show');
    if (typeof unlisten === 'function') unlisten();
  }
}
