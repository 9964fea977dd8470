// What the import and export benchmarks share: a store made anew for each run, and a store step
// that must succeed (a benchmark whose step fails has nothing to measure).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "store/db.hpp"

namespace plim::bench {

// r's value; prints what failed and exits when r holds an error.
template <class T>
T need(store::Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// A new empty store at p, with whatever an earlier run left there removed first.
inline store::Db empty_store(const std::filesystem::path& p) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p.string() + suffix);
  return need(store::Db::open(p), "open");
}

}  // namespace plim::bench
