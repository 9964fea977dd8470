// Export and import of all notes: inside the host, a small dialog offers its kinds (a JSON file
// or a Markdown folder out; a file or a folder in) and the host's panels do the rest; otherwise a
// download made by the page and the page's own file picker.

import { DB } from './db.js';
import { isNative } from './host.js';
import { $, toast, errText, logError, hideModal, askInModal } from './ui.js';
import { reloadNotes } from './reload.js';
import { withProgress } from './progress.js';
import { normalizeSummary, isPlain, importedText, renderSummary } from './import_summary.js';

const FALLBACK = '__FALLBACK__';
// A failure's toast stays longer: its text names a folder and what to do.
const FAILURE_MS = 6000;

// "notes-export-YYYY-MM-DD.json" with the current UTC date.
export function exportFileName(now = new Date()) {
  return `notes-export-${now.toISOString().slice(0, 10)}.json`;
}

export function downloadBlob(text, fileName) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export async function exportNotes() {
  if (isNative()) {
    try {
      const answer = await withProgress('export', () => DB.exportToFile());
      if (answer !== FALLBACK) {
        if (answer) toast('Notes exported');
        return;
      }
    } catch (err) {
      logError('native export failed, falling back:', err);
    }
  }
  try {
    downloadBlob(await withProgress('export', () => DB.export()), exportFileName());
    toast('Notes exported');
  } catch (err) {
    logError('export failed:', err);
    toast(`Export failed: ${errText(err)}`);
  }
}

// Files the export's toast names at most.
const KEPT_NAMED = 3;

// "Exported 12 notes as Markdown files", with the files of notes gone that were removed and the
// files left as they were because they changed since the last export.
export function markdownExportedText(counts) {
  const n = (counts.written ?? 0) + (counts.renamed ?? 0) + (counts.unchanged ?? 0);
  const removed = counts.removed ?? 0;
  const gone = removed > 0 ? `; ${removed} file${removed === 1 ? '' : 's'} of notes no longer here removed` : '';
  const kept = counts.kept ?? [];
  const named = kept.slice(0, KEPT_NAMED).join(', ') + (kept.length > KEPT_NAMED ? ` and ${kept.length - KEPT_NAMED} more` : '');
  const left = kept.length > 0
    ? `; changed since the last export, left as ${kept.length === 1 ? 'it was' : 'they were'}: ${named}`
    : '';
  return `Exported ${n} note${n === 1 ? '' : 's'} as Markdown files${gone}${left}`;
}

export async function exportMarkdownFolder() {
  hideModal('export-modal');
  try {
    const answer = await withProgress('export', () => DB.exportToMarkdownFolder());
    if (answer === FALLBACK) {
      toast('This version of the program cannot export a Markdown folder', FAILURE_MS);
      return;
    }
    if (answer) toast(markdownExportedText(answer), answer.kept?.length ? FAILURE_MS : undefined);
  } catch (err) {
    logError('Markdown export failed:', err);
    toast(`Export failed: ${errText(err)}`, FAILURE_MS);
  }
}

// A plain import ends with a toast; one that left something out, with the summary dialog.
export function showImported(answer) {
  const summary = normalizeSummary(answer);
  if (isPlain(summary)) {
    toast(importedText(summary));
    return;
  }
  renderSummary(summary);
  askInModal('import-summary-modal', 'import-summary-close');
}

// Imports through the host: member is DB.importFromFile or DB.importFromFolder.
async function importThroughHost(member) {
  hideModal('import-modal');
  try {
    const answer = await withProgress('import', () => DB[member]());
    if (answer === FALLBACK) {
      if (member === 'importFromFile') $('import-file').click();
      else toast('This version of the program cannot import a folder', FAILURE_MS);
      return;
    }
    if (answer === null || answer === undefined) return;
    await reloadNotes();
    showImported(answer);
  } catch (err) {
    logError('native import failed:', err);
    toast(`Import failed: ${errText(err)}`, FAILURE_MS);
  }
}

export const importFileNative = () => importThroughHost('importFromFile');
export const importFolderNative = () => importThroughHost('importFromFolder');

export async function importNotes(file) {
  try {
    const text = await file.text();
    const n = await withProgress('import', () => DB.import(text));
    await reloadNotes();
    showImported(n);
  } catch {
    toast('Import failed: invalid JSON file');
  }
}

// Inside the host the import's dialog offers a file or a folder (one panel cannot choose
// either); the page alone has its file picker only.
export function onImportClick() {
  if (isNative()) askInModal('import-modal', 'import-choose-file');
  else $('import-file').click();
}

// Inside the host the export's dialog offers the JSON file or the Markdown folder; the page alone
// downloads the JSON document.
export function onExportClick() {
  if (isNative()) askInModal('export-modal', 'export-choose-json');
  else exportNotes();
}

export function wireTransfer(on) {
  on('export-btn', 'click', onExportClick);
  on('export-choose-json', 'click', () => {
    hideModal('export-modal');
    exportNotes();
  });
  on('export-choose-markdown', 'click', exportMarkdownFolder);
  on('export-cancel', 'click', () => hideModal('export-modal'));
  on('import-btn', 'click', onImportClick);
  on('import-choose-file', 'click', importFileNative);
  on('import-choose-folder', 'click', importFolderNative);
  on('import-cancel', 'click', () => hideModal('import-modal'));
  on('import-file', 'change', onImportFileChange);
  on('import-summary-close', 'click', () => hideModal('import-summary-modal'));
}

export function onImportFileChange() {
  const input = $('import-file');
  const file = input.files && input.files[0];
  if (file) importNotes(file);
  input.value = '';
}
