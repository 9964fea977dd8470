// The limits of a note at the door of every import: what each reader made is held to them before
// the store keeps it, and what was left out is said in the import's summary.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "exchange/import_batch.hpp"
#include "store/import_payload.hpp"

namespace plim::exchange {

// Names note `index` (its place among the notes as the reader made them, `title` the first 60
// characters of its title) in a skipped line.
using NoteName = std::function<std::filesystem::path(std::size_t index, const std::string& title)>;

// Holds notes to the limits of a note (store::hold_to_limits: an unusable id replaced by a new
// one, times brought into the years 1 to 9999, tags beyond the limits left out of their note,
// a note still beyond them taken out) and adds a line to skipped for each tag or note left out,
// named by name. sources (optional) holds one item per note and loses the items of the notes
// taken out.
void hold_import_to_limits(std::vector<store::InNote>& notes, std::vector<Skipped>& skipped,
                           const NoteName& name,
                           std::vector<std::filesystem::path>* sources = nullptr);

// "<file>: <title>" for a note of a file that holds many ("<file>: note <index + 1>" for an
// untitled one); without the "<file>: " when file is empty.
std::filesystem::path note_in_file(const std::filesystem::path& file, std::size_t index,
                                   const std::string& title);

}  // namespace plim::exchange
