// Two and three stores syncing through one shared folder with the store's own API.
#include <fstream>

#include "store/backup_file.hpp"
#include "sync/folder.hpp"
#include "sync/local.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

std::string device_of(store::Db& db) { return read_settings(db).value().device_id; }

bool has_note(store::Db& db, const std::string& title_prefix, const std::string& body) {
  const auto notes = db.list().value();
  for (const auto& n : notes) {
    if (n.title.starts_with(title_prefix) && n.body == body) return true;
  }
  return false;
}

TEST(Round, TwoStoresConverge) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  const auto id1 = note_with(a, "Groceries", "milk");
  const auto id2 = note_with(a, "Plans", "travel");
  ASSERT_TRUE(a.add_tag(id1, "Home"));
  ASSERT_TRUE(a.update(id2, "Plans", "travel", true));

  auto r = round_ok(a, tmp / "shared");
  EXPECT_EQ((std::tuple{r.sent, r.received, r.conflicts}), (std::tuple{2, 0, 0}));
  r = round_ok(b, tmp / "shared");
  EXPECT_EQ((std::tuple{r.sent, r.received, r.conflicts}), (std::tuple{0, 2, 0}));
  EXPECT_EQ(notes_by_id(b), notes_by_id(a));

  // Changes made on the receiving side travel back; deletions too.
  ASSERT_TRUE(b.update(id1, "Groceries", "milk, eggs", false));
  ASSERT_TRUE(b.delete_note(id2));
  auto copy = b.duplicate(id1);
  ASSERT_TRUE(copy);
  r = round_ok(b, tmp / "shared");
  EXPECT_EQ((std::tuple{r.sent, r.received, r.conflicts}), (std::tuple{3, 0, 0}));
  r = round_ok(a, tmp / "shared");
  EXPECT_EQ((std::tuple{r.sent, r.received, r.conflicts}), (std::tuple{0, 3, 0}));
  EXPECT_EQ(notes_by_id(a), notes_by_id(b));
  EXPECT_EQ(a.list()->size(), 2u);
  EXPECT_EQ(a.search("eggs")->size(), 2u);  // applied notes are in the full-text index

  // Nothing new: nothing sent, nothing received, on either side.
  for (auto* db : {&a, &b}) {
    r = round_ok(*db, tmp / "shared");
    EXPECT_EQ((std::tuple{r.sent, r.received, r.conflicts}), (std::tuple{0, 0, 0}));
  }
}

// Applying writes notes a batch at a time: many notes, changed and deleted across batch
// boundaries, arrive whole, with their tags, and in the full-text index.
TEST(Round, ManyNotesArriveWholeAcrossBatches) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  constexpr int kNotes = 1234;
  nlohmann::json doc = nlohmann::json::array();
  for (int i = 0; i < kNotes; ++i) {
    doc.push_back({{"id", "n" + std::to_string(i)},
                   {"title", "Note " + std::to_string(i)},
                   {"body", "word" + std::to_string(i) + " shared"},
                   {"tags", i % 3 == 0 ? nlohmann::json{"three", "t" + std::to_string(i)}
                                       : nlohmann::json::array()},
                   {"pinned", i % 7 == 0},
                   {"created_at", 1000 + i},
                   {"updated_at", 2000 + i}});
  }
  ASSERT_EQ(a.import_json(doc.dump()).value(), kNotes);
  EXPECT_EQ(round_ok(a, tmp / "shared").sent, kNotes);
  EXPECT_EQ(round_ok(b, tmp / "shared").received, kNotes);
  EXPECT_EQ(notes_by_id(b), notes_by_id(a));
  EXPECT_EQ(b.search("word1100")->size(), 1u);

  // Every third note edited, every fifth deleted, a tag changed on every eleventh.
  for (int i = 0; i < kNotes; ++i) {
    const std::string id = "n" + std::to_string(i);
    if (i % 5 == 0) {
      ASSERT_TRUE(a.delete_note(id));
    } else if (i % 3 == 0) {
      ASSERT_TRUE(a.update(id, "Edited " + std::to_string(i), "other" + std::to_string(i), false));
    } else if (i % 11 == 0) {
      ASSERT_TRUE(a.add_tag(id, "eleven"));
    }
  }
  round_ok(a, tmp / "shared");
  round_ok(b, tmp / "shared");
  EXPECT_EQ(notes_by_id(b), notes_by_id(a));
  EXPECT_EQ(b.search("word1100")->size(), 0u);
  EXPECT_EQ(b.search("other1101")->size(), 1u);
  EXPECT_EQ(b.search("shared")->size(), a.search("shared")->size());
}

TEST(Round, ThreeStoresKeepEveryConcurrentText) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  auto c = open_store(tmp / "c.db");
  const auto id = note_with(a, "Draft", "v0");
  const auto other = note_with(a, "Other", "o");
  for (auto* db : {&a, &b, &c}) round_ok(*db, tmp / "shared");
  ASSERT_EQ(notes_by_id(c), notes_by_id(a));

  // Concurrently: A and B edit the same note, C deletes it; B deletes another that A edits.
  ASSERT_TRUE(a.update(id, "Draft", "from A", false));
  ASSERT_TRUE(b.update(id, "Draft", "from B", false));
  ASSERT_TRUE(c.delete_note(id));
  ASSERT_TRUE(b.delete_note(other));
  ASSERT_TRUE(a.update(other, "Other", "edited", false));
  int conflicts = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (auto* db : {&c, &b, &a}) conflicts += round_ok(*db, tmp / "shared").conflicts;
  }
  EXPECT_GE(conflicts, 1);
  EXPECT_EQ(notes_by_id(a), notes_by_id(b));
  EXPECT_EQ(notes_by_id(a), notes_by_id(c));
  for (auto* db : {&a, &b, &c}) {
    EXPECT_TRUE(has_note(*db, "Draft", "from A"));
    EXPECT_TRUE(has_note(*db, "Draft", "from B"));
    EXPECT_TRUE(has_note(*db, "Draft (conflict ", "from A") ||
                has_note(*db, "Draft (conflict ", "from B"));
    EXPECT_TRUE(has_note(*db, "Other", "edited"));  // the edit beat the concurrent deletion
    EXPECT_EQ(db->list()->size(), 3u);
  }
}

// A file that cannot be read whole is skipped without applying any of it, and read again
// once it is complete.
// A store replaced by a backup must not reuse its device id: its counters went back with the
// backup, so its next changes would carry vectors the other devices have already seen.
TEST(Round, RestoredStoreIsANewDeviceWhoseChangesArrive) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  const auto id = note_with(a, "Plans", "first");
  const auto other = note_with(a, "Other", "kept");
  round_ok(a, tmp / "shared");
  round_ok(b, tmp / "shared");
  const std::string before = device_of(a);
  ASSERT_TRUE(store::copy_database(tmp / "a.db", tmp / "backup.db"));
  // Changed after the backup and seen by the other device.
  ASSERT_TRUE(a.update(id, "Plans", "second", false));
  round_ok(a, tmp / "shared");
  round_ok(b, tmp / "shared");

  ASSERT_TRUE(a.restore_from(tmp / "backup.db"));
  EXPECT_NE(device_of(a), before);
  EXPECT_EQ(device_of(a).size(), 32u);
  ASSERT_TRUE(a.update(id, "Plans", "after restore", false));
  ASSERT_TRUE(b.update(other, "Other", "changed on b", false));
  note_with(a, "New", "made after restore");

  // The restored store keeps its folder (no folder argument needed by the window's rounds) and
  // sends every note; it reads the whole folder again, its own old segments included.
  auto r = round_ok(a, tmp / "shared");
  EXPECT_EQ(r.sent, 3);
  r = round_ok(b, tmp / "shared");
  EXPECT_GE(r.received, 2);
  // Each side sends the conflict copies it made once more before both are quiet: the restored
  // notes count as edits, so "Other" changed on b is concurrent with its restored text too and
  // a copy of it is made (and sent) in the next exchange.
  for (int i = 0; i < 2; ++i) {
    round_ok(a, tmp / "shared");
    round_ok(b, tmp / "shared");
  }
  EXPECT_EQ(notes_by_id(a), notes_by_id(b));
  EXPECT_TRUE(has_note(b, "Plans", "after restore"));
  EXPECT_TRUE(has_note(b, "Plans", "second"));  // the concurrent text is kept too
  EXPECT_TRUE(has_note(b, "New", "made after restore"));
  EXPECT_TRUE(has_note(a, "Other", "changed on b"));
  EXPECT_EQ(read_settings(a)->folder, fs::canonical(tmp / "shared").string());
  for (auto* db : {&a, &b}) {
    r = round_ok(*db, tmp / "shared");
    EXPECT_EQ((std::tuple{r.sent, r.received, r.conflicts}), (std::tuple{0, 0, 0}));
  }
}

// The restored store keeps the replaced store's folder and kept key, whether the backup was made
// before the store first synced or after.
TEST(Round, RestoredStoreKeepsTheFolderAndKey) {
  for (const bool backup_first : {true, false}) {
    SCOPED_TRACE(backup_first ? "backup made before the first round" : "backup made after it");
    TempDir tmp;
    fs::create_directories(tmp / "shared");
    make_cheap_encrypted_folder(tmp / "shared", "secret");
    auto a = open_store(tmp / "a.db");
    note_with(a, "Plans", "travel");
    const auto backup = [&] { ASSERT_TRUE(store::copy_database(tmp / "a.db", tmp / "backup.db")); };
    if (backup_first) backup();
    round_ok(a, tmp / "shared", "secret");
    if (!backup_first) backup();
    const auto before = read_settings(a).value();
    ASSERT_TRUE(a.restore_from(tmp / "backup.db"));
    const auto after = read_settings(a).value();
    EXPECT_NE(after.device_id, before.device_id);
    EXPECT_EQ(after.folder, before.folder);
    EXPECT_EQ(after.key_salt, before.key_salt);
    EXPECT_EQ(after.key, before.key);
    auto r = run_round(a, tmp / "shared", std::nullopt);  // the kept key opens the folder
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->sent, 1);
  }
}

TEST(Round, UnreadableSegmentsAreSkippedAndRetried) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  note_with(a, "One", "1");
  note_with(a, "Two", "2");
  round_ok(a, shared);
  const fs::path seg = segment_path(shared, device_of(a), 1);
  const std::string whole = read_file(seg).value();
  const std::string other_device(32, 'e');

  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"truncated", whole.substr(0, whole.size() - 10)},
      {"cut inside the header", whole.substr(0, 8)},
      {"empty", ""},
      {"foreign bytes", std::string(200, '\x7f')},
      {"another device's segment under this name",
       std::string(whole).replace(whole.find(device_of(a)), 32, other_device)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(seg, std::ios::binary | std::ios::trunc) << c.bytes; }
    // Names the reader does not know are left alone.
    std::ofstream(seg.parent_path() / "notes.txt") << "hello";
    std::ofstream(seg.parent_path() / "01.seg") << "x";
    fs::create_directories(shared / "plim-sync" / "devices" / "not-a-device");
    auto r = round_ok(b, shared);
    EXPECT_EQ(r.received, 0);
    EXPECT_EQ(b.list()->size(), 0u);
  }
  { std::ofstream(seg, std::ios::binary | std::ios::trunc) << whole; }
  EXPECT_EQ(round_ok(b, shared).received, 2);
  EXPECT_EQ(notes_by_id(b), notes_by_id(a));
}

TEST(Round, FolderErrorsChangeNothing) {
  TempDir tmp;
  auto a = open_store(tmp / "a.db");
  note_with(a, "x", "y");
  auto r = run_round(a, tmp / "missing", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sync folder does not exist: " + (tmp / "missing").string());

  fs::create_directories(tmp / "plain");
  round_ok(a, tmp / "plain");
  r = run_round(a, tmp / "plain", "secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sync folder is not encrypted: it cannot be used with a passphrase");

  fs::create_directories(tmp / "newer" / "plim-sync");
  std::ofstream(tmp / "newer" / "plim-sync" / "format.json") << R"({"format":2})";
  r = run_round(a, tmp / "newer", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the sync folder was made by a newer version (format 2)");
  EXPECT_FALSE(fs::exists(tmp / "newer" / "plim-sync" / "devices"));
}

TEST(Round, EncryptedFolderNeedsTheRightPassphraseAndHoldsNoPlainText) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  make_cheap_encrypted_folder(shared, "correct horse");
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  const auto id = note_with(a, "Secret title", "secret body text");
  ASSERT_TRUE(a.add_tag(id, "secret-tag"));
  EXPECT_EQ(round_ok(a, shared, "correct horse").sent, 1);
  note_with(b, "Other title", "other body");
  const std::string b_before = notes_by_id(b);

  auto r = run_round(b, shared, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kNeedPassphrase);
  r = run_round(b, shared, "wrong horse");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kWrongPassphrase);
  EXPECT_EQ(notes_by_id(b), b_before);
  EXPECT_EQ(list_devices(shared).size(), 1u);  // b wrote nothing

  EXPECT_EQ(round_ok(b, shared, "correct horse").received, 1);
  // Later rounds use the kept key; the passphrase itself is kept nowhere.
  EXPECT_EQ(round_ok(a, shared).received, 1);
  EXPECT_EQ(notes_by_id(a), notes_by_id(b));
  const std::string folder_bytes = all_bytes(shared);
  for (const char* plain : {"Secret title", "secret body", "secret-tag", "Other title",
                            "other body", "correct horse"}) {
    EXPECT_EQ(folder_bytes.find(plain), std::string::npos) << plain;
  }
  EXPECT_EQ(all_bytes(tmp.path()).find("correct horse"), std::string::npos);  // stores too
}

// The first round on a new folder makes it encrypted with the real key parameters.
TEST(Round, FirstRoundWithPassphraseCreatesAnEncryptedFolder) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto a = open_store(tmp / "a.db");
  note_with(a, "Visible?", "no");
  EXPECT_EQ(round_ok(a, shared, "pass phrase").sent, 1);
  const auto format = parse_format(read_file(format_path(shared)).value());
  ASSERT_TRUE(format);
  ASSERT_TRUE(format->encryption);
  EXPECT_EQ(format->encryption->kdf.salt.size(), 16u);
  EXPECT_EQ(all_bytes(shared).find("Visible?"), std::string::npos);
  // format.json is written once: a later round leaves it as it is.
  const auto before = read_file(format_path(shared));
  round_ok(a, shared);
  EXPECT_EQ(read_file(format_path(shared)), before);
}

}  // namespace
}  // namespace plim::sync::test
