// The handlers of the store's note commands, the list held in parts, and install_dir.
#pragma once

#include "host/command.hpp"

namespace plim::host {

// Each answers the store's result as JSON text, or a rejection with the store's message or the
// argument error's wording (command_args.hpp). Run on the thread the command's row names.
Answer list_notes(Call& call);
Answer get_note(Call& call);  // null for an unknown id
Answer create_note(Call& call);
Answer update_note(Call& call);  // null for an unknown id
Answer delete_note(Call& call);  // false for an unknown id
// The Trash (store/db.hpp): true, or false when no live note has the id; the note, or null when
// no trashed note has the id; the trashed notes newest first, each with "trashed_at"; the
// number of notes deleted for good.
Answer trash_note(Call& call);
Answer restore_note(Call& call);
Answer list_trash(Call& call);
Answer empty_trash(Call& call);
// empty_trash {ids?}: deletes for good those of "ids" (the notes the Trash showed) still in the
// Trash, or without "ids" every trashed note (plim-cli); answers how many went.
// The daily upkeep: deletes for good the notes trashed store::kTrashKeepMs or longer ago, except
// "keep_id" (the note on screen; optional), then thins every note's history by age. Answers the
// number of notes deleted.
Answer purge_trash(Call& call);
// These three refuse a note in the Trash with store::kInTrashText.
Answer duplicate_note(Call& call);
Answer add_tag(Call& call);
Answer remove_tag(Call& call);
Answer search_notes(Call& call);
// {"total": N, "ids": [...]}: search_notes' ids newest first, from `offset` (default 0), at most
// `limit` of them (default all).
Answer search_note_ids(Call& call);
Answer import_notes_json(Call& call);  // the number of notes added
Answer export_notes_json(Call& call);  // the document as one JSON string
// Reads the whole list at one moment and holds it for note_list_part: {"list", "parts"}.
// "per_part" (default NoteListParts::kDefaultPerPart), "previews" (default false).
Answer begin_note_list(Call& call);
// {"list", "part"}: one part of the held list; touches no store.
Answer note_list_part(Call& call);
// History: note_history {id} -> [{revision, saved_at, title, size}] newest first ([] for an
// unknown id); get_revision {id, revision} -> {title, body, tags, saved_at} or null;
// restore_revision {id, revision} -> the note or null (the text it replaces becomes a state
// first); checkpoint_history {id} -> whether a state was added (the window calls it when it
// leaves a note); clear_history {id?} -> the number of states forgotten, of one note or all.
Answer note_history(Call& call);
Answer get_revision(Call& call);
Answer restore_revision(Call& call);
Answer checkpoint_history(Call& call);
Answer clear_history(Call& call);
// The running program's file as the process started it (not its folder), as text.
Answer install_dir(Call& call);

}  // namespace plim::host
