// The folder and the store as this store last saw them: a folder whose format vanished or
// changed, a folder that lost this device's segments, a store file that is a copy, a restore
// made while syncing.
#include <fstream>
#include <functional>

#include "store/backup_file.hpp"
#include "sync/folder.hpp"
#include "sync/folder_setup.hpp"
#include "sync/local.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

std::string device_of(store::Db& db) { return read_settings(db).value().device_id; }

// The bodies of every note whose title starts with title.
std::vector<std::string> bodies(store::Db& db, const std::string& title) {
  std::vector<std::string> out;
  const auto notes = db.list().value();
  for (const auto& n : notes) {
    if (n.title.starts_with(title)) out.push_back(n.body);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A folder the store synced through, changed behind its back, is refused with a clear error:
// nothing is written there (above all nothing in the clear while a key is kept), and the edit
// made meanwhile is not taken for sent. Choosing the folder again (stop, then a round with the
// passphrase) takes it as it is now and sends every note.
TEST(FolderIdentity, VanishedOrChangedFormatIsRefused) {
  struct Case {
    const char* name;
    bool encrypted;
    std::function<void(const fs::path& shared)> change;
    const char* error;
  };
  const auto write_format = [](const fs::path& shared, const std::string& text) {
    std::ofstream(format_path(shared), std::ios::trunc) << text;
  };
  const std::vector<Case> cases = {
      {"encrypted folder's format made plain", true,
       [&](const fs::path& s) { write_format(s, R"({"format":1,"encryption":null})"); },
       "format.json changed"},
      {"encrypted folder's format removed", true,
       [](const fs::path& s) { fs::remove(format_path(s)); }, "format.json is missing"},
      {"encrypted folder's format under another salt", true,
       [](const fs::path& s) {
         fs::remove(format_path(s));
         make_cheap_encrypted_folder(s, "other");
       },
       "format.json changed"},
      {"encrypted folder emptied (a share not mounted)", true,
       [](const fs::path& s) { fs::remove_all(sync_root(s)); }, "plim-sync/ is missing"},
      {"plain folder's format removed", false,
       [](const fs::path& s) { fs::remove(format_path(s)); }, "format.json is missing"},
      {"plain folder emptied (a share not mounted)", false,
       [](const fs::path& s) { fs::remove_all(sync_root(s)); }, "plim-sync/ is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path shared = tmp / "shared";
    fs::create_directories(shared);
    std::optional<std::string> pass;
    if (c.encrypted) {
      make_cheap_encrypted_folder(shared, "secret");
      pass = "secret";
    }
    auto a = open_store(tmp / "a.db");
    const auto id = note_with(a, "Plans", "first");
    note_with(a, "Other", "kept");
    round_ok(a, shared, pass);
    c.change(shared);
    const bool root_was_there = fs::exists(sync_root(shared));
    ASSERT_TRUE(a.update(id, "Plans", "edited while the folder was away", false));

    auto r = run_round(a, shared, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(fs::exists(sync_root(shared)), root_was_there);
    if (root_was_there) {
      EXPECT_EQ(all_bytes(sync_root(shared)).find("edited while"), std::string::npos);
    }

    // Chosen again (here: started anew), the folder gets every note.
    ASSERT_TRUE(stop_syncing(a));
    fs::remove_all(sync_root(shared));
    if (c.encrypted) make_cheap_encrypted_folder(shared, "new");
    EXPECT_EQ(
        round_ok(a, shared, c.encrypted ? std::optional<std::string>("new") : std::nullopt).sent,
        2);
  }
}

// A share that is not mounted leaves its empty mount point: the round there is refused rather
// than taking the edit for sent, and once the share is back the edit goes out.
TEST(FolderIdentity, EmptyMountPointDoesNotSwallowAnEdit) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  const auto id = note_with(a, "Plans", "first");
  round_ok(a, shared);
  round_ok(b, shared);
  fs::rename(sync_root(shared), tmp / "unmounted");
  ASSERT_TRUE(a.update(id, "Plans", "edited while unmounted", false));
  EXPECT_FALSE(run_round(a, shared, std::nullopt).has_value());
  EXPECT_FALSE(fs::exists(sync_root(shared)));
  fs::rename(tmp / "unmounted", sync_root(shared));
  EXPECT_EQ(round_ok(a, shared).sent, 1);
  EXPECT_EQ(round_ok(b, shared).received, 1);
  EXPECT_EQ(notes_by_id(b), notes_by_id(a));
}

// A folder that no longer holds this device's newest segment (emptied and made anew by another
// device, or put back from an older copy) gets every note again.
TEST(FolderIdentity, LostOwnSegmentsAreSentAgain) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& shared, const std::string& device)> change;
  };
  const std::vector<Case> cases = {
      {"device folder removed",
       [](const fs::path& s, const std::string& d) { fs::remove_all(device_dir(s, d)); }},
      {"newest segment removed",
       [](const fs::path& s, const std::string& d) {
         fs::remove(segment_path(s, d, list_segments(s, d).back()));
       }},
      {"folder made anew by another device",
       [](const fs::path& s, const std::string&) {
         const std::string format = read_file(format_path(s)).value();
         fs::remove_all(sync_root(s));
         fs::create_directories(sync_root(s));
         std::ofstream(format_path(s)) << format;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path shared = tmp / "shared";
    fs::create_directories(shared);
    auto a = open_store(tmp / "a.db");
    auto b = open_store(tmp / "b.db");
    note_with(a, "One", "1");
    round_ok(a, shared);
    note_with(a, "Two", "2");
    round_ok(a, shared);
    c.change(shared, device_of(a));
    EXPECT_EQ(round_ok(a, shared).sent, 2);
    round_ok(b, shared);
    EXPECT_EQ(notes_by_id(b), notes_by_id(a));
  }
}

// A store file copied to a second machine (or put back from a copy) keeps its device id: the
// folder then holds segments of that id which this file did not write. It becomes a new device
// and the edits both made to one note are both kept, on every machine.
TEST(FolderIdentity, CopiedStoreBecomesANewDevice) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto b = open_store(tmp / "b.db");
  std::string id;
  std::string before;
  {
    auto a = open_store(tmp / "a.db");
    id = note_with(a, "Plans", "first");
    round_ok(a, shared);
    before = device_of(a);
  }
  fs::copy_file(tmp / "a.db", tmp / "c.db");
  auto a = open_store(tmp / "a.db");
  auto c = open_store(tmp / "c.db");
  ASSERT_TRUE(a.update(id, "Plans", "edited on a", false));
  round_ok(a, shared);
  ASSERT_TRUE(c.update(id, "Plans", "edited on the copy", false));
  round_ok(c, shared);
  EXPECT_NE(device_of(c), before);
  EXPECT_EQ(device_of(a), before);
  for (int i = 0; i < 2; ++i) {
    for (auto* db : {&a, &b, &c}) round_ok(*db, shared);
  }
  for (auto* db : {&a, &b, &c}) {
    const auto kept = bodies(*db, "Plans");
    for (const char* text : {"edited on a", "edited on the copy"}) {
      EXPECT_NE(std::find(kept.begin(), kept.end(), text), kept.end()) << text;
    }
  }
  EXPECT_EQ(notes_by_id(a), notes_by_id(b));
  EXPECT_EQ(notes_by_id(c), notes_by_id(b));
}

// A restore made while syncing brings notes back as new edits: a note deleted since comes back,
// and a note changed since keeps both texts, on both machines.
TEST(FolderIdentity, RestoreWhileSyncingIsNotUndone) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  const auto gone = note_with(a, "Gone", "deleted after the backup");
  const auto changed = note_with(a, "Changed", "as backed up");
  round_ok(a, shared);
  round_ok(b, shared);
  ASSERT_TRUE(store::copy_database(tmp / "a.db", tmp / "backup.db"));
  ASSERT_TRUE(a.delete_note(gone));
  ASSERT_TRUE(a.update(changed, "Changed", "changed after the backup", false));
  round_ok(a, shared);
  round_ok(b, shared);

  ASSERT_TRUE(a.restore_from(tmp / "backup.db"));
  for (int i = 0; i < 2; ++i) {
    for (auto* db : {&a, &b}) round_ok(*db, shared);
  }
  for (auto* db : {&a, &b}) {
    EXPECT_EQ(bodies(*db, "Gone"), (std::vector<std::string>{"deleted after the backup"}));
    EXPECT_EQ(bodies(*db, "Changed"),
              (std::vector<std::string>{"as backed up", "changed after the backup"}));
  }
  EXPECT_EQ(notes_by_id(a), notes_by_id(b));
}

}  // namespace
}  // namespace plim::sync::test
