// Holding an import's notes to the limits of a note, with a line for what was left out.
#include "exchange/limits_at_import.hpp"

#include <string>

#include "store/import_limits.hpp"

namespace plim::exchange {

void hold_import_to_limits(std::vector<store::InNote>& notes, std::vector<Skipped>& skipped,
                           const NoteName& name, std::vector<std::filesystem::path>* sources) {
  const auto found = store::hold_to_limits(notes);
  std::vector<std::filesystem::path> kept;
  std::size_t next = 0;  // the first item of sources not yet looked at
  for (const store::LimitFinding& f : found) {
    skipped.push_back({name(f.index, f.title), f.reason});
    if (!sources || !f.dropped) continue;
    for (; next < f.index; ++next) kept.push_back(std::move((*sources)[next]));
    ++next;
  }
  if (sources && next > 0) {
    for (; next < sources->size(); ++next) kept.push_back(std::move((*sources)[next]));
    *sources = std::move(kept);
  }
}

std::filesystem::path note_in_file(const std::filesystem::path& file, std::size_t index,
                                   const std::string& title) {
  const std::string prefix = file.empty() ? std::string() : file.string() + ": ";
  return prefix + (title.empty() ? "note " + std::to_string(index + 1) : title);
}

}  // namespace plim::exchange
