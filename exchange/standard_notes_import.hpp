// Reading a Standard Notes backup: its decrypted JSON of note and tag items.
#pragma once

#include <string_view>

#include "exchange/import_batch.hpp"
#include "store/error.hpp"

namespace plim::exchange {

// The text an encrypted backup is refused with.
inline constexpr char kEncryptedStandardNotes[] =
    "This Standard Notes backup is encrypted: export a decrypted backup from Standard Notes and "
    "import that file";

// The notes of a decrypted Standard Notes backup: an object whose items include those of
// content_type "Note" and "Tag", in the items' order. Each note: title, text, the tags whose
// items reference it (or that it references), pinned and archived (content.pinned /
// content.archived or the same in content.appData["org.standardnotes.sn"]; an archived note gets
// the tag "archived"), times (created_at, and client_updated_at from appData else updated_at,
// as ISO 8601 texts). A trashed note (content.trashed) goes to the Trash, trashed now. A deleted
// note is skipped ("deleted in Standard Notes"), as is one without content or whose title or
// text is not text; each is named by its place ("items[4]"). Other items are passed over.
// Errors: text that is not JSON (the reader's message), an object without a list of items, and
// kEncryptedStandardNotes for a backup whose items' contents are encrypted strings, or that
// carries key parameters (keyParams, auth_params) and no readable item.
store::Result<ImportBatch> read_standard_notes(std::string_view json);

}  // namespace plim::exchange
