// What the store answers about a note's history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plim::store {

// One earlier state of a note, as a history list shows it.
struct HistoryEntry {
  std::int64_t revision;  // unique in the store, never reused
  std::int64_t saved_at;  // ms: when this text was saved
  std::string title;
  std::int64_t size;  // bytes of title and body
};

// One earlier state of a note, whole.
struct Revision {
  std::string title;
  std::string body;
  std::vector<std::string> tags;
  std::int64_t saved_at;
};

}  // namespace plim::store
