// Writing the export document text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/note.hpp"

namespace plim::store {

// The export document: members sorted by name ("exportedAt", "notes", "version" 1; each note's
// seven members likewise), two-space indentation, one member or element per line, empty arrays
// as "[]", no final line break. Strings escape only '"', '\\' and U+0000..U+001F (\b \t \n \f
// \r short, the rest as \u00xx); ill-formed UTF-8 is written as U+FFFD. progress (optional) is
// told the notes written so far every thousand notes and at the end.
std::string write_export_document(
    const std::vector<Note>& notes, std::int64_t exported_at,
    const std::function<void(std::int64_t done, std::int64_t total)>& progress = {});

}  // namespace plim::store
