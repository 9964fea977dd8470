// The one exception boundary of the commands, and the reply that answers exactly once.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "host/command.hpp"

namespace plim::host {

// A reply that hands reply at most one answer, on the thread of `ui`: a second call is dropped.
// When every copy is gone and none was called (a handler that lost it, a task that never ran),
// reply is handed "Command <name> ended without an answer". Copies may be called and dropped on
// any thread.
Reply answer_once(Reply reply, Post ui, std::string_view name);

// Runs step; whatever it throws becomes the call's rejection with the exception's text (a reply
// made before the throw stands: see answer_once).
template <class Step>
void guarded(const Reply& reply, Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
  } catch (const std::exception& e) {
    reply(std::unexpected(std::string(e.what())));
  } catch (...) {
    reply(std::unexpected(std::string("the command failed")));
  }
}

}  // namespace plim::host
