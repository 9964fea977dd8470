// A store in a real SQLite file in a fresh folder, with a folder beside it for Markdown files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "temp_dir.hpp"

namespace plim::exchange::test {

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::Db::open(temp_ / "notes.db");
    ASSERT_TRUE(db) << db.error().message;
    db_.emplace(std::move(*db));
  }

  store::Db& db() { return *db_; }
  std::filesystem::path folder() const { return temp_ / "export"; }
  const testing::TempDir& temp() const { return temp_; }

  // A second, empty store in the same folder.
  store::Db other_db(const char* name = "other.db") {
    auto db = store::Db::open(temp_ / name);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }

  // Adds notes as given (ids, times, pinned and tags included) through the store's import.
  void add(std::vector<store::InNote> notes) {
    const auto n = notes.size();
    auto added = db().import_notes(std::move(notes));
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ(*added, static_cast<std::int64_t>(n));
  }

  // The store's live notes, or those in its Trash, by title.
  std::map<std::string, store::Note> live_by_title() { return by_title(db().list()); }
  std::map<std::string, store::Note> trash_by_title() { return by_title(db().list_trash()); }

  // The store's notes by id.
  static std::map<std::string, store::Note> by_id(store::Db& db) {
    std::map<std::string, store::Note> out;
    auto notes = db.list();
    EXPECT_TRUE(notes) << notes.error().message;
    for (auto& n : *notes) out.emplace(n.id, std::move(n));
    return out;
  }

 private:
  static std::map<std::string, store::Note> by_title(
      store::Result<std::vector<store::Note>> notes) {
    std::map<std::string, store::Note> out;
    EXPECT_TRUE(notes) << notes.error().message;
    if (notes) {
      for (auto& n : *notes) out.emplace(n.title, std::move(n));
    }
    return out;
  }

  testing::TempDir temp_;
  std::optional<store::Db> db_;
};

// A note entry with every member given.
inline store::InNote in_note(std::string id, std::string title, std::string body,
                             std::vector<std::string> tags = {}, bool pinned = false,
                             std::int64_t created = 1'700'000'000'123,
                             std::int64_t updated = 1'700'000'500'456) {
  store::InNote n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.body = std::move(body);
  n.tags = std::move(tags);
  n.pinned = pinned;
  n.created_at = created;
  n.updated_at = updated;
  return n;
}

}  // namespace plim::exchange::test
