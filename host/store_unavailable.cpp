// The dialog shown when the notes file cannot be opened at start.
#include "host/store_unavailable.hpp"

#include <cstdio>
#include <string>

#include "host/config.hpp"
#include "host/utf8.hpp"
#include "shell/message_dialog.hpp"

namespace plim::host {

// Sorts a start-up failure by its kind: FileUnavailable becomes a dialog built from the path, the
// store's message and advice, while any other kind has only its message printed to standard error.
// The path goes through replace_invalid_utf8 first, because a file name on disk may hold bytes
// that are not UTF-8.
void tell_store_unavailable(const StartupFailure& failure) {
  if (failure.kind != StartupFailure::Kind::FileUnavailable) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return;
  }
  const std::string file = replace_invalid_utf8(failure.path.native());
  shell::show_error_message({
      .title = kProductName,
      .headline = std::string(kProductName) + " cannot open your notes",
      .detail = "The notes file " + file + " could not be opened: " + failure.message +
                ".\n\nThe file was left as it is. If another program is using it, close that "
                "program; check that you may read and write the file and its folder; then start " +
                kProductName + " again.",
  });
}

}  // namespace plim::host
