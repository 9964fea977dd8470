// Backups of real store files: made and checked, private, pruned, refused when bad, consistent
// while another thread writes, and restored.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/folder.hpp"
#include "backup/names.hpp"
#include "store/backup_file.hpp"
#include "temp_dir.hpp"

namespace plim::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'765'876'500'000;  // 2025-12-16 09:15 UTC

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string titles(store::Db& db) {
  std::set<std::string> out;
  const auto all = db.list();
  for (const auto& n : all.value()) out.insert(n.title);
  std::string joined;
  for (const auto& t : out) joined += t + ";";
  return joined;
}

void add_note(store::Db& db, const std::string& title) {
  ASSERT_EQ(db.import_json(R"([{"title":")" + title + R"("}])").value(), 1);
}

struct Store {
  testing::TempDir dir;
  fs::path path = dir / "data" / "plim.db";
  fs::path folder = backup_folder_for(path);
  store::Db db = store::Db::open(path).value();
};

TEST(MakeBackup, CopiesChecksAndKeepsItPrivate) {
  Store s;
  add_note(s.db, "one");
  add_note(s.db, "two");
  const mode_t old_umask = ::umask(0);
  auto made = make_backup(s.path, s.folder, kNow);
  ::umask(old_umask);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->name, "plim-2025-12-16-091500.db");
  EXPECT_EQ(made->path, s.dir / "data" / "backups" / made->name);
  EXPECT_EQ(store::check_backup(made->path).value(), 2);
  EXPECT_EQ(mode_of(s.folder), 0700);
  EXPECT_EQ(mode_of(made->path), 0600);
  // One self-contained file: nothing beside it.
  EXPECT_EQ(s.folder.empty(), false);
  EXPECT_EQ(testing::TempDir::names_in(s.folder), std::set<std::string>{made->name});
  auto copy = store::Db::open(made->path);
  ASSERT_TRUE(copy);
  EXPECT_EQ(titles(*copy), "one;two;");

  // A second one in the same second gets a name of its own.
  auto again = make_backup(s.path, s.folder, kNow);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "plim-2025-12-16-091500-1.db");
  EXPECT_EQ(list_backups(s.folder).front().name, again->name);
}

// Many backups within one second (an import after each of several quick imports): pruning
// frees the lowest serials, and a new backup must still sort, and be kept, as the newest.
TEST(MakeBackup, ManyInOneSecondKeepTheNewest) {
  Store s;
  std::vector<std::string> made;
  for (int i = 0; i < 12; ++i) {
    add_note(s.db, "n" + std::to_string(i));
    auto b = make_backup(s.path, s.folder, kNow + i * 50);
    ASSERT_TRUE(b) << b.error().message;
    made.push_back(b->name);
    const auto listed = list_backups(s.folder);
    ASSERT_EQ(listed.front().name, b->name) << i;
    EXPECT_EQ(store::check_backup(listed.front().path).value(), i + 1) << i;
  }
  std::vector<std::string> kept;
  for (const auto& b : list_backups(s.folder)) kept.push_back(b.name);
  EXPECT_EQ(kept, (std::vector<std::string>{made.rbegin(), made.rbegin() + 3}));
  EXPECT_EQ(made[11], "plim-2025-12-16-091500-11.db");
}

TEST(MakeBackup, PrunesOnlyAfterAGoodCopy) {
  Store s;
  add_note(s.db, "one");
  ::mkdir(s.folder.c_str(), 0700);
  // Twelve daily backups, 2025-12-04 to 2025-12-15 (files need not be stores to be pruned).
  for (int d = 1; d <= 12; ++d)
    testing::write_bytes(s.folder / backup_file_name(kNow - d * kDay), "x");
  testing::write_bytes(s.folder / "notes.txt", "not a backup: never touched");

  // A source that is not a database: no backup, nothing pruned, no temporary left.
  testing::write_bytes(s.dir / "garbage.db", std::string(4096, 'Z'));
  auto bad = make_backup(s.dir / "garbage.db", s.folder, kNow);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "file is not a database");
  EXPECT_EQ(list_backups(s.folder).size(), 12u);
  EXPECT_EQ(testing::TempDir::names_in(s.folder).size(), 13u);

  auto made = make_backup(s.path, s.folder, kNow);
  ASSERT_TRUE(made);
  std::set<std::string> kept;
  for (const auto& b : list_backups(s.folder)) kept.insert(b.name);
  // Today, the six days before it, and the newest of each older week (Mon 1 Dec – Sun 7 Dec).
  EXPECT_EQ(kept,
            (std::set<std::string>{"plim-2025-12-16-091500.db", "plim-2025-12-15-091500.db",
                                   "plim-2025-12-14-091500.db", "plim-2025-12-13-091500.db",
                                   "plim-2025-12-12-091500.db", "plim-2025-12-11-091500.db",
                                   "plim-2025-12-10-091500.db", "plim-2025-12-07-091500.db"}));
  EXPECT_TRUE(fs::exists(s.folder / "notes.txt"));
}

// The copy is the store as of one moment while another thread keeps writing: every import adds
// ten notes in one transaction, so a consistent copy holds a multiple of ten.
TEST(MakeBackup, IsConsistentWhileTheStoreIsWritten) {
  Store s;
  auto writer_db = std::make_shared<store::Db>(std::move(s.db));
  std::atomic<bool> stop{false};
  std::atomic<int> batches{0};
  std::string batch = "[";
  for (int i = 0; i < 10; ++i) batch += std::string(i ? "," : "") + R"({"title":"t","body":"b"})";
  batch += "]";
  std::thread writer([&] {
    while (!stop) {
      if (writer_db->import_json(batch).value_or(0) == 10) ++batches;
    }
  });
  std::vector<std::int64_t> counts;
  for (int i = 0; i < 8; ++i) {
    while (batches < (i + 1) * 5) std::this_thread::yield();
    auto made = make_backup(s.path, s.folder, kNow + i * 1000);
    ASSERT_TRUE(made) << made.error().message;
    auto notes = store::check_backup(made->path);
    ASSERT_TRUE(notes) << notes.error().message;
    counts.push_back(*notes);
  }
  stop = true;
  writer.join();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_EQ(counts[i] % 10, 0) << counts[i];
    EXPECT_GE(counts[i], static_cast<std::int64_t>(i + 1) * 50);
  }
}

TEST(RestoreBackup, ReplacesTheStoreAfterBackingItUp) {
  Store s;
  add_note(s.db, "kept");
  auto made = make_backup(s.path, s.folder, kNow - kDay);
  ASSERT_TRUE(made);
  const auto notes = s.db.list();
  for (const auto& n : notes.value()) ASSERT_TRUE(s.db.delete_note(n.id));
  add_note(s.db, "later");

  auto restored = restore_backup(s.db, s.path, s.folder, made->path, kNow);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, 1);
  EXPECT_EQ(titles(s.db), "kept;");
  EXPECT_EQ(s.db.search("kept").value().size(), 1u);  // the full-text index came along
  // The store as it was is a backup of its own now.
  const auto all = list_backups(s.folder);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.front().name, "plim-2025-12-16-091500.db");
  auto before = store::Db::open(all.front().path);
  EXPECT_EQ(titles(*before), "later;");
  // The store keeps working and another process sees the restored notes.
  add_note(s.db, "after");
  auto other = store::Db::open(s.path);
  ASSERT_TRUE(other);
  EXPECT_EQ(titles(*other), "after;kept;");
}

TEST(RestoreBackup, RefusesWhatIsNotASoundBackup) {
  Store s;
  add_note(s.db, "mine");
  testing::write_bytes(s.dir / "garbage.db", std::string(4096, 'Z'));
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((s.dir / "other.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t(x);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
  // A backup damaged inside: a page of its notes table overwritten.
  auto good = make_backup(s.path, s.folder, kNow - kDay);
  ASSERT_TRUE(good);
  for (int i = 0; i < 200; ++i) add_note(s.db, std::string(500, 'p'));
  auto big = make_backup(s.path, s.folder, kNow - kDay + 1000);
  ASSERT_TRUE(big);
  std::string bytes = testing::read_bytes(big->path);
  for (std::size_t i = 4096 * 3; i < 4096 * 4 && i < bytes.size(); ++i) bytes[i] = '\x5A';
  testing::write_bytes(s.dir / "damaged.db", bytes);

  const struct {
    fs::path file;
    std::string error;
  } cases[] = {
      {s.dir / "missing.db", "unable to open database file"},
      {s.dir / "garbage.db", "file is not a database"},
      {s.dir / "other.db", (s.dir / "other.db").string() + " is not a notes backup"},
  };
  const std::string before = titles(s.db);
  const auto backups = list_backups(s.folder).size();
  for (const auto& c : cases) {
    auto r = restore_backup(s.db, s.path, s.folder, c.file, kNow);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().message, c.error);
  }
  auto damaged = restore_backup(s.db, s.path, s.folder, s.dir / "damaged.db", kNow);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(titles(s.db), before);
  EXPECT_EQ(list_backups(s.folder).size(), backups) << "a refused file costs no backup";
}

}  // namespace
}  // namespace plim::backup
