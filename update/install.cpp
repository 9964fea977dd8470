// The new program written beside the installed one and renamed over it (base::write_file), so the
// program is either the old file or the new one.
#include "update/install.hpp"

#include "base/file_write.hpp"

namespace plim::update {
namespace {

// What could not be done, in the update's wording.
std::string what_failed(const base::FileError& e) {
  switch (e.step) {
    case base::FileStep::open:
      return "cannot write in " + e.path.parent_path().string();
    case base::FileStep::permissions:
      return "cannot make executable " + e.path.string();
    case base::FileStep::write:
    case base::FileStep::read:
      return "cannot write " + e.path.string();
    case base::FileStep::flush:
      return "cannot flush " + e.path.string();
    case base::FileStep::not_regular:
    case base::FileStep::place:
      break;
  }
  return "cannot replace " + e.path.string();
}

}  // namespace

std::expected<void, std::string> replace_program(const std::filesystem::path& program,
                                                 std::string_view contents) {
  if (!program.is_absolute() || !program.has_filename())
    return std::unexpected("Could not install the update: the program's location is unknown");
  auto written = base::write_file(
      program, contents,
      {.mode = base::WriteMode::replace, .permissions = 0755, .rule = base::PermissionRule::exact});
  if (!written) {
    return std::unexpected("Could not install the update: " + what_failed(written.error()) + ": " +
                           written.error().reason());
  }
  return {};
}

}  // namespace plim::update
