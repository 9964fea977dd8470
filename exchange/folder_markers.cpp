// The names of the files sync engines and desktops put into folders.
#include "exchange/folder_markers.hpp"

#include <array>

#include "base/ascii.hpp"

namespace plim::exchange {

bool is_folder_marker(std::string_view name) {
  // Compared byte for byte, so ".ds_store" is not a marker.
  static constexpr std::array<std::string_view, 8> kExact{".stfolder", ".stignore", ".stversions",
                                                          ".sync",     ".dropbox",  ".dropbox.attr",
                                                          ".DS_Store", ".localized"};
  // Windows ignores case in file names, so "DESKTOP.INI" and "thumbs.db" count as well. The
  // comparison folds ASCII letters, which is enough for these names.
  static constexpr std::array<std::string_view, 2> kAnyCase{"desktop.ini", "Thumbs.db"};
  for (std::string_view marker : kExact) {
    if (name == marker) return true;
  }
  for (std::string_view marker : kAnyCase) {
    if (base::iequals_ascii(name, marker)) return true;
  }
  return false;
}

}  // namespace plim::exchange
