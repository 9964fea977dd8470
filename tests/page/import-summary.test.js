// The import's summary in words: what the host answers (or an older host's bare count) made into
// the toast of a plain import or the dialog's sentences and list.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeSummary, isPlain, importedText, summaryLines, SKIPPED_SHOWN } from '../../page/import_summary.js';

test('the summary in sentences, for each thing an import can report', () => {
  const cases = [
    {
      answer: 1,
      plain: true,
      title: 'Imported 1 note',
      lines: ['1 note imported.'],
    },
    {
      answer: { format: 'Plim JSON', added: 0, tags: 0, attachments: 0, skipped: [] },
      plain: true,
      title: 'Imported 0 notes',
      lines: ['0 notes imported from Plim JSON, with 0 tags.'],
    },
    {
      answer: { format: 'Evernote', added: 12000, tags: 1, attachments: 3, skipped: [] },
      plain: false,
      title: 'Imported 12,000 notes',
      lines: [
        '12,000 notes imported from Evernote, with 1 tag.',
        '3 attachments could not be kept; each left a line “[attachment: file name]” in its note.',
      ],
    },
    {
      answer: {
        format: 'Markdown folder', added: 2, tags: 3, attachments: 0,
        skipped: [{ path: 'photo.png', reason: 'not a Markdown or text file' }, { path: 'odd', reason: '' }],
      },
      plain: false,
      title: 'Imported 2 notes',
      lines: ['2 notes imported from a Markdown folder, with 3 tags.', '2 items were skipped:'],
      skipped: ['photo.png — not a Markdown or text file', 'odd'],
    },
    {
      answer: { format: 'Keep', added: 0, skipped: [{ path: '<b>x</b>', reason: 'a symbolic link' }] },
      plain: false,
      title: 'Imported 0 notes',
      lines: ['0 notes imported from Keep.', '1 item was skipped:'],
      skipped: ['<b>x</b> — a symbolic link'],
    },
    {
      answer: { format: 'Markdown folder', added: 0, updated: 1, tags: 0, attachments: 0, skipped: [] },
      plain: true,
      title: 'Imported 0 notes, updated 1',
      lines: ['0 notes imported from a Markdown folder, with 0 tags.', '1 note already in your notes was updated from its file.'],
    },
    {
      answer: {
        format: 'Markdown folder', added: 3, updated: 1200, tags: 2, attachments: 0,
        skipped: [{ path: 'old.md', reason: 'already in the store' }],
      },
      plain: false,
      title: 'Imported 3 notes, updated 1,200',
      lines: [
        '3 notes imported from a Markdown folder, with 2 tags.',
        '1,200 notes already in your notes were updated from their files.',
        '1 item was skipped:',
      ],
      skipped: ['old.md \u2014 already in the store'],
    },
    { answer: null, plain: true, title: 'Imported 0 notes', lines: ['0 notes imported.'] },
  ];
  for (const c of cases) {
    const summary = normalizeSummary(c.answer);
    assert.equal(isPlain(summary), c.plain, JSON.stringify(c.answer));
    assert.equal(importedText(summary), c.title);
    const shown = summaryLines(summary);
    assert.deepEqual(shown, { title: c.title, lines: c.lines, skipped: c.skipped ?? [], more: 0 }, JSON.stringify(c.answer));
  }
});

test('a long skipped list is cut, saying how many more', () => {
  const skipped = Array.from({ length: SKIPPED_SHOWN + 5 }, (_, i) => ({ path: `f${i}.bin`, reason: 'not a Markdown or text file' }));
  const shown = summaryLines(normalizeSummary({ format: 'Markdown folder', added: 1, tags: 0, attachments: 0, skipped }));
  assert.equal(shown.skipped.length, SKIPPED_SHOWN);
  assert.equal(shown.more, 5);
  assert.equal(shown.lines[1], `${SKIPPED_SHOWN + 5} items were skipped:`);
});
