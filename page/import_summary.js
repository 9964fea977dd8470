// What an import did, in words: the host's summary made into a toast for the plain case, or into
// the summary dialog's lines when something was left out. Every text goes in as textContent.

import { $ } from './ui.js';

// The skipped entries listed at most; the dialog says how many more there were.
export const SKIPPED_SHOWN = 200;

const plural = (n, one, many = `${one}s`) => `${Number(n).toLocaleString('en-US')} ${n === 1 ? one : many}`;

// The host's answer as a summary: a bare number (the page's own store, an older host) is the
// count of notes added.
export function normalizeSummary(answer) {
  if (typeof answer === 'number') return { format: '', added: answer, updated: 0, tags: null, attachments: 0, skipped: [] };
  const a = answer ?? {};
  return {
    format: typeof a.format === 'string' ? a.format : '',
    added: Number(a.added) || 0,
    updated: Number(a.updated) || 0,
    tags: Number.isFinite(a.tags) ? a.tags : null,
    attachments: Number(a.attachments) || 0,
    skipped: Array.isArray(a.skipped) ? a.skipped.map((s) => ({ path: String(s?.path ?? ''), reason: String(s?.reason ?? '') })) : [],
  };
}

// True when nothing was left out: a toast says all there is to say.
export function isPlain(summary) {
  return summary.skipped.length === 0 && summary.attachments === 0;
}

// "Imported 3 notes" (", updated 2" when notes already in the store were edited by the import),
// the toast of a plain import (and the dialog's title).
export function importedText(summary) {
  const updated = summary.updated > 0 ? `, updated ${Number(summary.updated).toLocaleString('en-US')}` : '';
  return `Imported ${plural(summary.added, 'note')}${updated}`;
}

// The dialog's sentences and list: { title, lines: [text...], skipped: [text...], more }.
export function summaryLines(summary) {
  const lines = [];
  const from = summary.format ? ` from ${summary.format === 'Markdown folder' ? 'a Markdown folder' : summary.format}` : '';
  const tags = summary.tags === null ? '' : `, with ${plural(summary.tags, 'tag')}`;
  lines.push(`${plural(summary.added, 'note')} imported${from}${tags}.`);
  if (summary.updated > 0) {
    lines.push(`${plural(summary.updated, 'note')} already in your notes ${summary.updated === 1 ? 'was' : 'were'} updated from ${summary.updated === 1 ? 'its file' : 'their files'}.`);
  }
  if (summary.attachments > 0) {
    lines.push(
      `${plural(summary.attachments, 'attachment')} could not be kept; ` +
        `each left a line \u201c[attachment: file name]\u201d in its note.`,
    );
  }
  const count = summary.skipped.length;
  if (count > 0) lines.push(`${plural(count, 'item was', 'items were')} skipped:`);
  const skipped = summary.skipped.slice(0, SKIPPED_SHOWN).map((s) => (s.reason ? `${s.path} \u2014 ${s.reason}` : s.path));
  return { title: importedText(summary), lines, skipped, more: Math.max(0, count - SKIPPED_SHOWN) };
}

// Fills the summary dialog's title, sentences and skipped list from summary.
export function renderSummary(summary) {
  const { title, lines, skipped, more } = summaryLines(summary);
  $('import-summary-title').textContent = title;
  $('import-summary-text').replaceChildren(
    ...lines.map((line) => {
      const p = document.createElement('p');
      p.textContent = line;
      return p;
    }),
  );
  const list = $('import-summary-skipped');
  const items = skipped.map((line) => {
    const li = document.createElement('li');
    li.textContent = line;
    return li;
  });
  if (more > 0) {
    const li = document.createElement('li');
    li.className = 'import-summary-more';
    li.textContent = `and ${plural(more, 'more item')}`;
    items.push(li);
  }
  list.replaceChildren(...items);
  list.classList.toggle('hidden', items.length === 0);
}
