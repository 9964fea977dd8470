// The native open/save panels the host's file commands use; a platform backend implements them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plim::shell {

class FileDialogs {
 public:
  struct Filter {
    std::string name;                     // "JSON"
    std::vector<std::string> extensions;  // {"json"}
  };
  // Called once when the panel closes: a file-system path or a URL, or nullopt when the user
  // cancelled. Runs on the user-interface thread.
  using Choice = std::function<void(std::optional<std::string> location)>;

  virtual ~FileDialogs() = default;
  // Both panels are modal to the window; they may answer before or after returning.
  virtual void save(const Filter& filter, const std::string& suggested_name, Choice done) = 0;
  virtual void open(const Filter& filter, Choice done) = 0;
  // A panel choosing a folder (one that may also be made in the panel).
  virtual void choose_folder(Choice done) = 0;
};

}  // namespace plim::shell
