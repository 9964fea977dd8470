// answer_once: one answer per call, whatever the handler does with its reply.
#include "host/answer_once.hpp"

#include <atomic>
#include <memory>

namespace plim::host {
namespace {

// Shared state behind every copy of the reply: the first answer is posted through ui, and the
// destructor, run when the last copy goes, posts an error if none came.
struct Once {
  Reply reply;
  Post ui;
  std::string name;
  std::atomic<bool> answered{false};

  void answer(Answer a) {
    // The atomic exchange lets one of several racing callers through; the others return before
    // touching reply.
    if (answered.exchange(true)) return;
    ui([reply = std::move(reply), a = std::move(a)]() mutable { reply(std::move(a)); });
  }
  ~Once() {
    if (answered.load()) return;
    answer(std::unexpected("Command " + name + " ended without an answer"));
  }
};

}  // namespace

Reply answer_once(Reply reply, Post ui, std::string_view name) {
  auto once = std::make_shared<Once>();
  once->reply = std::move(reply);
  once->ui = ui ? std::move(ui) : Post([](std::function<void()> task) { task(); });
  once->name = name;
  return [once](Answer a) { once->answer(std::move(a)); };
}

}  // namespace plim::host
