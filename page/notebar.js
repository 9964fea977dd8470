// Controls around the editor: tag chips and the tag field, cursor position and counts, the
// Markdown preview and the pin button.

import { DB, normalizeNote, listEntry } from './db.js';
import { state, currentNote } from './state.js';
import { $, toast, errText, logError } from './ui.js';
import { renderSidebar, searchFor } from './sidebar.js';

// What the bar asks of the editor, set once at start (interface.js): the newest text sent to the
// store for the open note, which a pin change sends along (null when it has none), and taking the
// store's answer into the note's list entry and the editor's stored text.
const wiring = { latestText: () => null, takeSaved: (entry, saved) => Object.assign(entry, listEntry(saved)) };

export function wireNotebar(handlers) {
  Object.assign(wiring, handlers);
}

// Trimmed, lower case, each run of white space made one hyphen.
export function normalizeTag(text) {
  return String(text ?? '')
    .trim()
    .toLowerCase()
    .replace(/\s+/g, '-');
}

export function updateTagsDisplay(tags) {
  const display = $('tags-display');
  display.replaceChildren();
  for (const tag of tags ?? []) {
    const chip = document.createElement('span');
    chip.className = 'tag-chip';
    // The name searches for the tag, as a click on the chip does.
    const name = document.createElement('button');
    name.type = 'button';
    name.className = 'tag-chip-name';
    name.textContent = tag;
    name.setAttribute('aria-label', `Show notes tagged ${tag}`);
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.title = 'Remove tag';
    remove.textContent = '×';
    remove.setAttribute('aria-label', `Remove tag ${tag}`);
    remove.setAttribute('data-tag', tag);
    chip.append(name, remove);
    chip.addEventListener('click', (event) => {
      if ($('note-editor').classList.contains('read-only')) return; // a trashed note's tags stay put
      if (remove.contains(event.target)) removeTag(tag);
      else searchFor(tag);
    });
    display.append(chip);
  }
}

// Adds a tag to the open note; no call when it is empty or the note has it already.
export async function addTag(text) {
  const tag = normalizeTag(text);
  if (tag === '' || state.currentId === null) return;
  const note = currentNote();
  if (!note || note.tags.includes(tag)) return;
  let tags;
  try {
    tags = await DB.addTag(note.id, tag);
  } catch {
    return;
  }
  applyTags(note, tags);
}

// Removes a tag (as given, not normalised) from the open note.
export async function removeTag(tag) {
  const note = currentNote();
  if (!note) return;
  let tags;
  try {
    tags = await DB.removeTag(note.id, tag);
  } catch {
    return;
  }
  applyTags(note, tags);
}

function applyTags(note, tags) {
  note.tags = tags;
  note.updatedAt = Date.now();
  if (state.currentId === note.id) updateTagsDisplay(tags);
  renderSidebar();
}

export function onTagKeyDown(event) {
  const input = $('tag-input');
  if (event.key === 'Enter' || event.key === ',') {
    event.preventDefault();
    const text = input.value.replace(',', '').trim();
    if (text !== '') addTag(text);
    input.value = '';
  } else if (event.key === 'Backspace' && input.value === '') {
    const note = currentNote();
    if (note && note.tags.length > 0) removeTag(note.tags[note.tags.length - 1]);
  }
}

export function wordCount(text) {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

export function updateWordCount(text) {
  const words = wordCount(text);
  $('word-count').textContent = `${words} ${words === 1 ? 'word' : 'words'}`;
  $('char-count').textContent = `${text.length} ${text.length === 1 ? 'char' : 'chars'}`;
}

// Line and column of the caret (selection start), both counted from 1 in UTF-16 code units.
export function updateCursorPos() {
  const body = $('body-input');
  const caret = body.selectionStart ?? 0;
  const prefix = body.value.slice(0, caret);
  let line = 1;
  for (let i = prefix.indexOf('\n'); i !== -1; i = prefix.indexOf('\n', i + 1)) line++;
  const column = caret - prefix.lastIndexOf('\n');
  $('cursor-pos').textContent = `${line}:${column}`;
}

// The Markdown renderer, imported on the preview's first use: loaded with the page, it and the
// tables it builds cost the web process 0.4 MB for as long as the window is open.
let markdown = null;
const renderer = () => (markdown ??= import('./markdown.js'));

// Shows text rendered as Markdown in the preview once the renderer is loaded; renderings asked
// for in turn are shown in that order, the last one staying.
export function renderPreview(text) {
  return renderer()
    .then(({ renderMarkdown }) => {
      $('preview-area').innerHTML = renderMarkdown(text);
    })
    .catch((err) => logError('Preview failed:', err));
}

// Turns the preview on or off. The first time, only once the renderer has loaded (15-20 ms), so
// that the preview is never shown empty.
export async function togglePreview() {
  await renderer().catch((err) => logError('Preview failed:', err));
  state.previewOn = !state.previewOn;
  $('preview-toggle').classList.toggle('active', state.previewOn);
  $('preview-toggle').setAttribute('aria-pressed', String(state.previewOn));
  $('body-input').classList.toggle('hidden', state.previewOn);
  $('preview-area').classList.toggle('visible', state.previewOn);
  if (state.previewOn) renderPreview($('body-input').value);
}

export function updatePinBtn(pinned) {
  const btn = $('pin-btn');
  btn.textContent = pinned ? 'Unpin' : 'Pin';
  btn.classList.toggle('active', Boolean(pinned));
}

// Flips the open note's pinned flag in the store. The note's newest text sent to the store goes
// with it, so a save still under way is never overwritten by older text. A failure puts the flag
// back and says so.
export async function togglePin() {
  const note = currentNote();
  const text = note && wiring.latestText(note);
  if (!text) return;
  note.pinned = !note.pinned;
  const { title, body } = text;
  let saved;
  try {
    saved = normalizeNote(await DB.update({ id: note.id, title, body, pinned: note.pinned }));
  } catch (err) {
    note.pinned = !note.pinned;
    if (state.currentId === note.id) updatePinBtn(note.pinned);
    renderSidebar();
    toast(`${note.pinned ? 'Failed to unpin note' : 'Failed to pin note'}: ${errText(err)}`);
    return;
  }
  wiring.takeSaved(note, saved);
  if (state.currentId === note.id) updatePinBtn(note.pinned);
  renderSidebar();
  toast(note.pinned ? 'Note pinned' : 'Note unpinned');
}
