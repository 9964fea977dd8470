// Test helpers: stores in a temporary folder that sync through shared folders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "sync/crypto.hpp"
#include "sync/format.hpp"
#include "sync/round.hpp"

namespace plim::sync::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> serial{0};
    path_ = fs::temp_directory_path() /
            ("plim-sync-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& s) const { return path_ / s; }

 private:
  fs::path path_;
};

inline store::Db open_store(const fs::path& file) {
  auto db = store::Db::open(file);
  EXPECT_TRUE(db.has_value()) << db.error().message;
  return std::move(*db);
}

inline RoundCounts round_ok(store::Db& db, const fs::path& folder,
                            const std::optional<std::string>& passphrase = std::nullopt) {
  auto r = run_round(db, folder, passphrase);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  RoundCounts failed;
  failed.sent = failed.received = failed.conflicts = -1;
  return r.value_or(failed);
}

// An encrypted plim-sync/ with Argon2id at its lowest limits, so tests derive keys quickly.
inline void make_cheap_encrypted_folder(const fs::path& folder, const std::string& passphrase) {
  KdfParams p = new_kdf_params();
  p.opslimit = 1;
  p.memlimit = 8192;
  auto key = derive_key(passphrase, p);
  ASSERT_TRUE(key.has_value());
  fs::create_directories(folder / "plim-sync");
  std::ofstream(folder / "plim-sync" / "format.json")
      << format_text(Format{Encryption{p, check_value(*key)}});
}

// Every note as JSON, ordered by id: the store lists notes of equal (pinned, updated_at) in no
// particular order, so two converged stores may list such ties differently.
inline std::string notes_by_id(store::Db& db) {
  auto notes = nlohmann::json::parse(db.list_json().value());
  std::sort(notes.begin(), notes.end(),
            [](const auto& a, const auto& b) { return a["id"] < b["id"]; });
  return notes.dump();
}

inline std::string note_with(store::Db& db, const std::string& title, const std::string& body) {
  auto n = db.create();
  EXPECT_TRUE(n.has_value());
  EXPECT_TRUE(db.update(n->id, title, body, false).has_value());
  return n->id;
}

// Every byte of every file under dir.
inline std::string all_bytes(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    out += '\n';
  }
  return out;
}

}  // namespace plim::sync::test
