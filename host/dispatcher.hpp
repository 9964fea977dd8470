// The command dispatcher: maps the page's fourteen command names to store operations.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/app_state.hpp"
#include "host/file_dialogs.hpp"

namespace plim::host {

// The answer's compact JSON text on success (ill-formed UTF-8 already replaced by U+FFFD), the
// error's text on rejection.
using Answer = std::expected<std::string, std::string>;
// Called exactly once per handled call.
using Reply = std::function<void(Answer)>;
// The wall clock the export command reads for its suggested file name.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Compact JSON text of a value; byte sequences that are not valid UTF-8 become U+FFFD.
std::string to_text(const nlohmann::ordered_json& value);

// "Command <name> not found": the shell's rejection for a name dispatch() does not handle.
std::string not_found_text(std::string_view name);

class Dispatcher {
 public:
  // dialogs may be null (plim-cli): the two file commands are then not handled. The caller keeps
  // dialogs alive as long as the dispatcher. An empty clock means the system clock.
  Dispatcher(std::shared_ptr<AppState> state, FileDialogs* dialogs, Clock clock = {});

  // Returns false, without calling reply, when name is not one of the commands; the caller then
  // rejects with not_found_text(name). Otherwise reply is called exactly once, before dispatch
  // returns for every command but the two file commands, which answer when their panel closes.
  // Runs on the user-interface thread.
  bool dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

 private:
  std::shared_ptr<AppState> state_;
  FileDialogs* dialogs_;
  Clock clock_;
};

}  // namespace plim::host
