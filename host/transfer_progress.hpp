// Progress of a long import or export, thinned out for the page's progress bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "store/db.hpp"

namespace plim::host {

// The host event that carries TransferProgress to the page, as {"kind", "done", "total"}.
inline constexpr char kTransferProgressEvent[] = "plim://transfer-progress";

struct TransferProgress {
  std::string kind;  // "import" or "export"
  std::int64_t done = 0;
  std::int64_t total = 0;
};

// Receives the reports of a transfer, on the thread that runs it (the worker).
using ProgressSink = std::function<void(const TransferProgress&)>;

// At most one report per kReportInterval, about ten a second: enough for a count to look alive,
// and few enough to cost the page nothing (a 100,000-note import reports some 200 times).
inline constexpr std::chrono::milliseconds kReportInterval{100};

// A store progress callback passing the store's reports on to sink, thinned out as above; empty
// when sink is. The first report and the last (done == total, total > 0) always pass.
store::Progress thinned_progress(std::string kind, ProgressSink sink);

}  // namespace plim::host
