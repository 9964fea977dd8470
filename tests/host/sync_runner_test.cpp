// The window's sync runner over real store files and a real shared folder: set up through the
// folder panel and a passphrase, rounds after local and folder changes, stopping, and text typed
// over a version another device replaced kept beside it.
#include "host/sync_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "host/command_queue.hpp"
#include "host/dispatcher.hpp"
#include "sync/round.hpp"
#include "tests/host/temp_dir.hpp"

namespace plim::host {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The folder panel: answers what the test set (nullopt: cancelled).
class FolderPanel : public FileDialogs {
 public:
  std::optional<std::string> answer;
  void save(const Filter&, const std::string&, Choice done) override { done(std::nullopt); }
  void open(const Filter&, Choice done) override { done(std::nullopt); }
  void choose_folder(Choice done) override { done(answer); }
};

// One store with its runner and dispatcher, wired as the program wires them; the hooks record
// what the page would be sent.
class Window {
 public:
  explicit Window(const std::filesystem::path& file)
      : state_(std::make_shared<AppState>(
            AppState{std::make_shared<store::Db>(std::move(store::Db::open(file).value()))})),
        runner_(state_,
                SyncHooks{
                    .worker = [this](std::function<void()> t) { queue_.post(std::move(t)); },
                    .ui = [](std::function<void()> t) { t(); },
                    .status = [this](const json& s) { record(statuses_, s); },
                    .notes_changed = [this](const json& c) { record(changes_, c); },
                    .watch =
                        [this](const std::vector<std::filesystem::path>& f) {
                          std::lock_guard lock(mutex_);
                          watched = f;
                        },
                }),
        dispatcher_(
            [this] {
              Services s = Services::of(state_->db);
              s.dialogs = &panel;
              s.sync = &runner_;
              return s;
            }(),
            Execution{.worker = [this](std::function<void()> t) { queue_.post(std::move(t)); },
                      .ui = {},
                      .progress = {}}) {
    runner_.start();
  }
  ~Window() {
    runner_.stop();
    queue_.stop();
  }

  // A command as the page sends it; the answer's JSON, or the rejection's text.
  std::expected<json, std::string> call(std::string_view name, const json& args = json::object()) {
    std::promise<Answer> answer;
    const Reply reply = [&answer](Answer a) { answer.set_value(std::move(a)); };
    EXPECT_TRUE(dispatcher_.dispatch(name, args, reply));
    Answer a = answer.get_future().get();
    if (!a) return std::unexpected(a.error());
    return json::parse(*a);
  }

  // Waits (up to 20 s) for the n-th notes-changed event and answers it.
  json wait_change(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return changes_.size() >= n; });
    return changes_.size() >= n ? changes_[n - 1] : json();
  }
  std::size_t change_count() {
    std::lock_guard lock(mutex_);
    return changes_.size();
  }
  json last_status() {
    std::lock_guard lock(mutex_);
    return statuses_.empty() ? json() : statuses_.back();
  }
  // Waits (up to 20 s) until the last status sent to the page has this state, and answers it.
  json wait_state(const std::string& state) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s,
                      [&] { return !statuses_.empty() && statuses_.back()["state"] == state; });
    return statuses_.empty() ? json() : statuses_.back();
  }

  SyncRunner& runner() { return runner_; }
  store::Db& db() { return *state_->db; }
  FolderPanel panel;
  std::vector<std::filesystem::path> watched;

 private:
  void record(std::vector<json>& list, const json& value) {
    {
      std::lock_guard lock(mutex_);
      list.push_back(value);
    }
    changed_.notify_all();
  }

  CommandQueue queue_;
  std::shared_ptr<AppState> state_;
  SyncRunner runner_;
  Dispatcher dispatcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> statuses_, changes_;
};

std::string new_note(Window& w, const std::string& title, const std::string& body) {
  const json note = w.call("create_note").value();
  EXPECT_TRUE(w.call("update_note",
                     {{"id", note["id"]}, {"title", title}, {"body", body}, {"pinned", false}})
                  .has_value());
  return note["id"];
}

std::vector<std::string> titles(store::Db& db) {
  std::vector<std::string> out;
  for (const auto& n : json::parse(db.list_json().value())) out.push_back(n["title"]);
  std::sort(out.begin(), out.end());
  return out;
}

class SyncRunnerTest : public ::testing::Test {
 protected:
  plim::testing::TempDir dir_;
  std::filesystem::path shared_ = dir_ / "shared";
  void SetUp() override { std::filesystem::create_directory(shared_); }
};

TEST_F(SyncRunnerTest, IsOffUntilAFolderIsChosenAndACancelledPanelChangesNothing) {
  Window w(dir_ / "a.db");
  EXPECT_EQ(w.call("sync_status").value()["state"], "off");
  EXPECT_EQ(w.call("sync_now").error(), "sync is off: choose a folder first");
  EXPECT_EQ(w.call("choose_sync_folder").value(), json(nullptr));
  EXPECT_EQ(w.call("start_sync").error(), "sync is off: choose a folder first");
  w.panel.answer = (dir_ / "missing").string();
  EXPECT_EQ(w.call("choose_sync_folder").error(),
            "sync folder does not exist: " + (dir_ / "missing").string());
  EXPECT_EQ(w.call("sync_status").value()["state"], "off");
}

TEST_F(SyncRunnerTest, NotesMadeOnOneComputerReachTheOtherThroughLocalAndFolderChanges) {
  Window a(dir_ / "a.db");
  Window b(dir_ / "b.db");
  new_note(a, "From A", "a body");

  a.panel.answer = shared_.string();
  EXPECT_EQ(a.call("choose_sync_folder").value(),
            (json{{"folder", shared_.string()}, {"kind", "new"}}));
  const json started = a.call("start_sync", {{"passphrase", nullptr}}).value();
  EXPECT_EQ(started["state"], "idle");
  EXPECT_EQ(started["folder"], std::filesystem::canonical(shared_).string());
  EXPECT_TRUE(started["last_synced_at"].is_number());

  b.panel.answer = shared_.string();
  EXPECT_EQ(b.call("choose_sync_folder").value()["kind"], "plain");
  EXPECT_EQ(b.call("start_sync").value()["state"], "idle");
  EXPECT_EQ(titles(b.db()), std::vector<std::string>{"From A"});
  EXPECT_EQ(b.wait_change(1)["received"], 1);

  // B's edit goes out about two seconds later on its own; A learns of it from the folder.
  new_note(b, "From B", "b body");
  a.runner().folder_changed();  // the file monitor's call, in the program
  for (int i = 0; i < 100 && titles(a.db()).size() < 2; ++i) {
    std::this_thread::sleep_for(200ms);
    a.runner().folder_changed();
  }
  EXPECT_EQ(titles(a.db()), (std::vector<std::string>{"From A", "From B"}));
  EXPECT_GE(a.wait_change(1)["round"], 1);
  EXPECT_EQ(a.last_status()["state"], "idle");
  // Watched: the devices folder and the other device's folder, never its own.
  EXPECT_FALSE(a.watched.empty());
}

// A round that the file system fails by throwing (here a link that loops where the folder's
// format file should be) ends like any failed round: the footer shows why, and the next round
// runs once the folder is sound again.
TEST_F(SyncRunnerTest, ARoundTheFolderBreaksShowsTheErrorAndTheNextRoundRuns) {
  Window w(dir_ / "a.db");
  w.panel.answer = shared_.string();
  ASSERT_TRUE(w.call("choose_sync_folder").has_value());
  ASSERT_EQ(w.call("start_sync").value()["state"], "idle");

  const std::filesystem::path format = shared_ / "plim-sync" / "format.json";
  const std::filesystem::path kept = dir_ / "format.json";
  std::filesystem::rename(format, kept);
  std::filesystem::create_symlink("format.json", format);  // points at itself
  w.runner().folder_changed();
  const json failed = w.wait_state("error");
  EXPECT_EQ(failed["state"], "error");
  EXPECT_NE(failed["error"].get<std::string>().find("format.json"), std::string::npos)
      << failed.dump();

  std::filesystem::remove(format);
  std::filesystem::rename(kept, format);
  w.runner().folder_changed();
  EXPECT_EQ(w.wait_state("idle")["state"], "idle");
  EXPECT_EQ(w.call("sync_now").value()["state"], "idle");
}

TEST_F(SyncRunnerTest, AnEncryptedFolderAsksForItsPassphraseAndAWrongOneChangesNothing) {
  Window a(dir_ / "a.db");
  Window b(dir_ / "b.db");
  new_note(a, "Secret", "words");
  a.panel.answer = shared_.string();
  ASSERT_TRUE(a.call("choose_sync_folder").has_value());
  ASSERT_EQ(a.call("start_sync", {{"passphrase", "correct horse"}}).value()["state"], "idle");

  b.panel.answer = shared_.string();
  EXPECT_EQ(b.call("choose_sync_folder").value()["kind"], "encrypted");
  EXPECT_EQ(b.call("start_sync").error(), sync::kNeedPassphrase);
  EXPECT_EQ(b.call("start_sync", {{"passphrase", "wrong"}}).error(), sync::kWrongPassphrase);
  EXPECT_EQ(b.call("sync_status").value()["state"], "off");
  EXPECT_TRUE(titles(b.db()).empty());
  EXPECT_EQ(b.call("start_sync", {{"passphrase", "correct horse"}}).value()["state"], "idle");
  EXPECT_EQ(titles(b.db()), std::vector<std::string>{"Secret"});
  // The key is kept: later rounds need no passphrase.
  EXPECT_EQ(b.call("sync_now").value()["state"], "idle");
}

TEST_F(SyncRunnerTest, StopSyncingForgetsTheFolderAndNoRoundFollows) {
  Window a(dir_ / "a.db");
  a.panel.answer = shared_.string();
  ASSERT_TRUE(a.call("choose_sync_folder").has_value());
  ASSERT_TRUE(a.call("start_sync").has_value());
  const json stopped = a.call("stop_sync").value();
  EXPECT_EQ(stopped["state"], "off");
  EXPECT_EQ(stopped["folder"], json(nullptr));
  EXPECT_TRUE(a.watched.empty());
  new_note(a, "After", "not sent");
  std::this_thread::sleep_for(kAfterLocalChange + 1s);
  EXPECT_EQ(a.call("sync_now").error(), "sync is off: choose a folder first");
  // Nothing but the first round's segment in the folder.
  std::size_t segments = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(shared_)) {
    segments += e.path().extension() == ".seg";
  }
  EXPECT_EQ(segments, 0u) << "the first round had nothing to send";
}

// The page types into note X while another device's newer version of X arrives: both texts stay,
// the typed one in X and the other as a conflict copy. Once the page has taken the change in,
// its saves are ordinary edits again.
TEST_F(SyncRunnerTest, TextTypedOverAVersionReplacedMeanwhileKeepsBoth) {
  Window a(dir_ / "a.db");
  const std::string id = new_note(a, "Plan", "version 1");
  a.panel.answer = shared_.string();
  ASSERT_TRUE(a.call("choose_sync_folder").has_value());
  ASSERT_TRUE(a.call("start_sync").has_value());

  auto b = store::Db::open(dir_ / "b.db").value();
  ASSERT_TRUE(sync::run_round(b, shared_, std::nullopt).has_value());
  ASSERT_TRUE(b.update(id, "Plan", "version 2 from B", false).has_value());
  ASSERT_TRUE(sync::run_round(b, shared_, std::nullopt).has_value());

  const json synced = a.call("sync_now").value();
  EXPECT_EQ(synced["state"], "idle");
  const json change = a.wait_change(1);
  ASSERT_EQ(change["received"], 1);
  EXPECT_EQ(a.call("get_note", {{"id", id}}).value()["body"], "version 2 from B");

  // The page still showed version 1 and the user typed on.
  ASSERT_TRUE(
      a.call("update_note",
             {{"id", id}, {"title", "Plan"}, {"body", "version 1 and more"}, {"pinned", false}})
          .has_value());
  EXPECT_EQ(a.call("get_note", {{"id", id}}).value()["body"], "version 1 and more");
  std::vector<std::string> bodies;
  for (const auto& n : json::parse(a.db().list_json().value())) bodies.push_back(n["body"]);
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"version 1 and more", "version 2 from B"}));

  // Taken in: the next save is an edit like any other.
  EXPECT_EQ(a.call("sync_seen", {{"round", change["round"]}}).value(), true);
  ASSERT_TRUE(
      a.call("update_note", {{"id", id}, {"title", "Plan"}, {"body", "final"}, {"pinned", false}})
          .has_value());
  EXPECT_EQ(titles(a.db()).size(), 2u);
}

// Another device removes 21 of 22 notes: the status says so and rounds hold it until the user
// answers; "keep" sends them back, and a later removal answered "allow" removes them here.
TEST_F(SyncRunnerTest, AMassDeletionWaitsForTheUsersAnswer) {
  Window a(dir_ / "a.db");
  std::vector<std::string> ids;
  for (int i = 0; i < 22; ++i) ids.push_back(new_note(a, "n" + std::to_string(i), "b"));
  a.panel.answer = shared_.string();
  ASSERT_TRUE(a.call("choose_sync_folder").has_value());
  const json started = a.call("start_sync").value();
  EXPECT_EQ(started["withheld"], 0);
  EXPECT_EQ(started["skipped"], json::array());

  auto b = store::Db::open(dir_ / "b.db").value();
  const auto remove_on_b = [&] {
    ASSERT_TRUE(sync::run_round(b, shared_, std::nullopt).has_value());
    for (int i = 0; i < 21; ++i) ASSERT_TRUE(b.delete_note(ids[i]).has_value());
    ASSERT_TRUE(sync::run_round(b, shared_, std::nullopt).has_value());
  };
  remove_on_b();
  for (int twice = 0; twice < 2; ++twice) {
    const json held = a.call("sync_now").value();
    EXPECT_EQ(held["state"], "idle");
    EXPECT_EQ(held["withheld"], 21);
    EXPECT_EQ(titles(a.db()).size(), 22u);
  }
  EXPECT_EQ(a.change_count(), 0u);

  EXPECT_EQ(a.call("sync_keep_deleted").value()["withheld"], 0);
  EXPECT_EQ(titles(a.db()).size(), 22u);
  ASSERT_TRUE(sync::run_round(b, shared_, std::nullopt).has_value());
  EXPECT_EQ(titles(b), titles(a.db()));

  remove_on_b();
  EXPECT_EQ(a.call("sync_now").value()["withheld"], 21);
  EXPECT_EQ(a.call("sync_allow_deletions").value()["withheld"], 0);
  EXPECT_EQ(titles(a.db()), std::vector<std::string>{"n21"});
}

TEST_F(SyncRunnerTest, ANoteDeletedElsewhereWhileTypedInLivesOnWithTheTypedText) {
  Window a(dir_ / "a.db");
  const std::string id = new_note(a, "Gone", "old");
  a.panel.answer = shared_.string();
  ASSERT_TRUE(a.call("choose_sync_folder").has_value());
  ASSERT_TRUE(a.call("start_sync").has_value());
  auto b = store::Db::open(dir_ / "b.db").value();
  ASSERT_TRUE(sync::run_round(b, shared_, std::nullopt).has_value());
  ASSERT_TRUE(b.delete_note(id).has_value());
  ASSERT_TRUE(sync::run_round(b, shared_, std::nullopt).has_value());
  ASSERT_TRUE(a.call("sync_now").has_value());
  ASSERT_EQ(a.wait_change(1)["received"], 1);

  EXPECT_EQ(
      a.call("update_note",
             {{"id", id}, {"title", "Gone"}, {"body", "typed while it went"}, {"pinned", false}})
          .value(),
      json(nullptr));
  const json notes = json::parse(a.db().list_json().value());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["body"], "typed while it went");
}

}  // namespace
}  // namespace plim::host
