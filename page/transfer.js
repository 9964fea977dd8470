// Export and import of all notes: through the host's save and open panels when it has them,
// otherwise through a download made by the page and the page's own file picker.

import { DB } from './db.js';
import { isNative } from './host.js';
import { $, toast, errText, logError } from './ui.js';
import { reloadNotes } from './reload.js';
import { withProgress } from './progress.js';

const FALLBACK = '__FALLBACK__';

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

function importedToast(n) {
  toast(`Imported ${n} note${n === 1 ? '' : 's'}`);
}

export async function importNotesNative() {
  try {
    const n = await withProgress('import', () => DB.importFromFile());
    if (n === FALLBACK) {
      $('import-file').click();
      return;
    }
    if (n === null || n === undefined) return;
    await reloadNotes();
    importedToast(n);
  } catch (err) {
    logError('native import failed:', err);
    toast(`Import failed: ${errText(err)}`);
  }
}

export async function importNotes(file) {
  try {
    const text = await file.text();
    const n = await withProgress('import', () => DB.import(text));
    await reloadNotes();
    importedToast(n);
  } catch {
    toast('Import failed: invalid JSON file');
  }
}

export function onImportClick() {
  if (isNative()) importNotesNative();
  else $('import-file').click();
}

export function onImportFileChange() {
  const input = $('import-file');
  const file = input.files && input.files[0];
  if (file) importNotes(file);
  input.value = '';
}
