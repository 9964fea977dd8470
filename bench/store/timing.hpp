// What the C++ benchmarks share: a scratch folder removed on exit, and wall and CPU time of a run.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace plim::bench {

// A fresh folder under the system's temporary folder, named after prefix; removed with all it
// holds when the object goes. Aborts when none can be made (a benchmark has nothing to measure).
struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(std::string_view prefix) {
    std::string t =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    path = t;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// Wall-clock and CPU time of the process, in ms. Under load from other processes the wall time
// grows while the CPU time stays what the work costs; the disk's flushes show in the wall time.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

inline double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline Timing ms_of(const std::function<void()>& fn) {
  const double c0 = cpu_now_ms();
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
          cpu_now_ms() - c0};
}

// The run with the median wall time.
inline Timing median(std::vector<Timing> v) {
  std::sort(v.begin(), v.end(), [](const Timing& x, const Timing& y) { return x.wall < y.wall; });
  return v[v.size() / 2];
}

}  // namespace plim::bench
