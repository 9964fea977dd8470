// Thinning the store's progress reports down to what a progress bar needs.
#include "host/transfer_progress.hpp"

#include <memory>
#include <utility>

namespace plim::host {

store::Progress thinned_progress(std::string kind, ProgressSink sink) {
  if (!sink) return {};
  using Clock = std::chrono::steady_clock;
  struct State {
    std::string kind;
    ProgressSink sink;
    Clock::time_point next{};  // the first report passes at once
  };
  auto state = std::make_shared<State>(State{std::move(kind), std::move(sink)});
  return [state](std::int64_t done, std::int64_t total) {
    const Clock::time_point now = Clock::now();
    const bool last = total > 0 && done >= total;
    if (now < state->next && !last) return;
    state->next = now + kReportInterval;
    state->sink(TransferProgress{state->kind, done, total});
  };
}

}  // namespace plim::host
