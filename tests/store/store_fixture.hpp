// Test fixture: a fresh temporary folder with a store file in it, and raw SQL helpers.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "store/db.hpp"

namespace plim::store::test {

inline std::filesystem::path make_temp_dir() {
  static std::atomic<int> serial{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("plim-store-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs SQL on a file through a separate connection (as another tool would).
inline void raw_exec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  const std::string msg = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// The first column of the first row of a query as text ("" when there is no row).
inline std::string raw_query(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* p = sqlite3_column_text(stmt, 0);
    out = p != nullptr ? reinterpret_cast<const char*>(p) : "";
  } else {
    out = std::string("error: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    path_ = dir_ / "plim.db";
    auto db = Db::open(path_);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    db_.emplace(std::move(*db));
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  Db& db() { return *db_; }

  // Creates a note with the given fields and returns it as stored.
  Note make(const std::string& title, const std::string& body, bool pinned = false) {
    auto n = db().create();
    EXPECT_TRUE(n.has_value());
    auto u = db().update(n->id, title, body, pinned);
    EXPECT_TRUE(u.has_value() && u->has_value());
    return **u;
  }
  // Sets updated_at directly so that order tests do not depend on the clock's resolution.
  void set_updated(const std::string& id, std::int64_t at) {
    raw_exec(path_,
             "UPDATE notes SET updated_at = " + std::to_string(at) + " WHERE id = '" + id + "'");
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::optional<Db> db_;
};

}  // namespace plim::store::test
