// Line-based three-way merge of texts (libgit2's file merge, with no repository).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plim::sync {

// The text that holds both ours' and theirs' changes to base, or nullopt when they changed the
// same or adjacent lines (or the texts cannot be merged at all). Equal inputs are answered
// without merging. Safe to call from any thread.
std::optional<std::string> merge_lines(std::string_view base, std::string_view ours,
                                       std::string_view theirs);

}  // namespace plim::sync
