// The main window's size and maximised state, kept between launches in a small file of the data
// folder: {"width": 1100, "height": 720, "maximized": false}.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace plim::shell {

struct WindowState {
  int width = 0, height = 0;  // the size when not maximised, logical pixels
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// The state in the file, or nothing when there is no file or it is not a state (not a regular
// file, unreadable, larger than a state can be, not JSON, a member missing, mistyped or a size
// outside 1..32767): the window then opens at its configured size.
std::optional<WindowState> load_window_state(const std::filesystem::path& file);

// Replaces the file atomically (base::write_file: a temporary file in the same folder, flushed to
// disk, then renamed over it), readable by the owner only. The folder must exist. The error says
// what failed, with the system's text: "cannot create|write|replace <file>: <OS message>".
std::expected<void, std::string> save_window_state(const std::filesystem::path& file,
                                                   const WindowState& state);

// state with each side reduced to the screen's (width by height, both at least 1) where it is
// larger; a size remembered on a larger monitor than the one present now. The flag is kept.
WindowState fit_to_screen(WindowState state, int width, int height);

}  // namespace plim::shell
