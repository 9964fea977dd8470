// Whether the editor takes edits: a note in the Trash is shown read-only (no typing, no tags, no
// pin or copy); every other note is editable.

import { $ } from './ui.js';

// Makes the editor read-only (true) or editable (false). The fields keep their text.
export function setEditorReadOnly(readOnly) {
  $('note-editor').classList.toggle('read-only', readOnly);
  for (const id of ['note-title-input', 'body-input', 'tag-input']) $(id).readOnly = readOnly;
}
