// Line-based three-way merge of texts (libgit2's file merge, with no repository, the library
// loaded on the first merge that needs it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plim::sync {

// The text that holds both ours' and theirs' changes to base, or nullopt when they changed the
// same or adjacent lines (or the texts cannot be merged at all, also when libgit2 cannot be
// loaded: said once on standard error). Equal inputs are answered without merging, and without
// loading the library. Safe to call from any thread.
std::optional<std::string> merge_lines(std::string_view base, std::string_view ours,
                                       std::string_view theirs);

}  // namespace plim::sync
