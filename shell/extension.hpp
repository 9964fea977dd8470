// A shell extension: a native facility the page reaches as window.plimHost.<name>.<op>(args),
// outside the command dispatcher (the update facility is one).
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace plim::shell {

class Extension {
 public:
  using Answer = std::expected<nlohmann::json, std::string>;  // value, or the error's text
  // Both may be called from any thread; the shell delivers them to the page on its
  // user-interface thread, in the order they were called. reply is called exactly once, and no
  // progress message is delivered after it.
  using Reply = std::function<void(Answer)>;
  using Progress = std::function<void(nlohmann::json message)>;

  virtual ~Extension() = default;
  // The member name on window.plimHost ("updater").
  virtual std::string name() const = 0;
  // Called on the user-interface thread, only for operations the configuration permits; must not
  // block that thread.
  virtual void call(std::string_view op, const nlohmann::json& args, Progress progress,
                    Reply reply) = 0;
};

}  // namespace plim::shell
