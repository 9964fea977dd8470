// The window's state file: what is read back, what is refused, and that a save replaces the file
// whole and owner-only.
#include "shell/window_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace plim::shell {
namespace {

namespace fs = std::filesystem;

// Exercises the window state's load, save and screen fitting against real files. The fixture gives
// each test a fresh folder, and tests put text or odd file kinds at the one path file() names,
// then check what load_window_state answers. The save test goes the other way, writing through
// save_window_state and inspecting the result on disk. Fitting touches no file, so its test stands
// outside the fixture.
class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder;
    // tests within one process reuse the name, so TearDown must empty it.
    dir_ = fs::temp_directory_path() / ("plim-window-state-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // caller loads it; opening truncates what an earlier case wrote.
  void write(const std::string& text) { std::ofstream(file()) << text; }
  fs::path file() const { return dir_ / "window.json"; }
  fs::path dir_;
};

TEST_F(WindowStateFile, ReadsOnlyAWholeValidState) {
  struct Case {
    const char* text;
    std::optional<WindowState> state;
  } cases[] = {
      {R"({"width": 900, "height": 600, "maximized": false})", WindowState{900, 600, false}},
      {R"({"maximized": true, "height": 720, "width": 1100, "extra": 1})",
       WindowState{1100, 720, true}},
      {R"({"width": 1, "height": 32767, "maximized": false})", WindowState{1, 32767, false}},
      {R"({"width": 0, "height": 600, "maximized": false})", std::nullopt},
      {R"({"width": 32768, "height": 600, "maximized": false})", std::nullopt},
      {R"({"width": -900, "height": 600, "maximized": false})", std::nullopt},
      {R"({"width": 900.5, "height": 600, "maximized": false})", std::nullopt},
      {R"({"width": "900", "height": 600, "maximized": false})", std::nullopt},
      {R"({"width": 900, "height": 600})", std::nullopt},
      {R"({"width": 900, "height": 600, "maximized": 1})", std::nullopt},
      {R"([900, 600, false])", std::nullopt},
      {R"({"width": 900, "height": 6)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(load_window_state(file()), c.state) << c.text;
  }
  // The loop leaves its last, empty file behind; removing it makes this a missing file rather than
  // an empty one.
  fs::remove(file());
  EXPECT_EQ(load_window_state(file()), std::nullopt) << "no file";
}

// What may sit where the file belongs instead of a state: each is ignored without blocking.
TEST_F(WindowStateFile, IgnoresWhatIsNotASmallRegularFile) {
  // Valid by itself, so when padded with 5000 spaces only the size can be the reason for refusal.
  const std::string valid = R"({"width": 900, "height": 600, "maximized": false})";
  struct Case {
    const char* name;
    // Runs with nothing at file(): mkfifo and create_directory would not make their entry over an
    // existing one.
    std::function<void()> make;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(file()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
      {"a link to nowhere", [&] { fs::create_symlink(dir_ / "nowhere", file()); }},
      {"a state padded past 4 KiB", [&] { write(valid + std::string(5000, ' ')); }},
      {"binary bytes", [&] { write(std::string("\0\xff\xfe{", 4)); }},
  };
  for (const auto& c : cases) {
    c.make();
    EXPECT_EQ(load_window_state(file()), std::nullopt) << c.name;
    // Clears the path for the next case; remove_all takes a folder as well as a file, and removes
    // a link itself, not its target.
    fs::remove_all(file());
  }
  // Whitespace after the object is valid JSON, and 100 newlines keep the file far below 4096
  // bytes.
  write(valid + std::string(100, '\n'));
  EXPECT_EQ(load_window_state(file()), (WindowState{900, 600, false})) << "trailing blank lines";
}

TEST_F(WindowStateFile, SaveReplacesTheFileOwnerOnly) {
  write("old contents that are longer than the new state file will be, by far, to see truncation");
  ASSERT_TRUE(save_window_state(file(), {1234, 777, true}));
  EXPECT_EQ(load_window_state(file()), (WindowState{1234, 777, true}));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "a temporary file was left behind";

  // The parent folder "gone" does not exist, so the save fails at its first step, creating the
  // file.
  const auto missing = save_window_state(dir_ / "gone" / "window.json", {800, 600, false});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot create"), std::string::npos) << missing.error();
}

TEST(WindowStateFit, ShrinksOnlyTheSidesLargerThanTheScreen) {
  struct Case {
    WindowState state;
    int width, height;
    WindowState fitted;
  } cases[] = {
      {{1100, 720, false}, 1280, 800, {1100, 720, false}},
      {{2560, 1400, true}, 1280, 800, {1280, 800, true}},
      {{2560, 700, false}, 1280, 800, {1280, 700, false}},
      {{1280, 800, false}, 1280, 800, {1280, 800, false}},
      {{900, 600, false}, 0, 0, {1, 1, false}},
  };
  // The 0 by 0 screen counts as 1 by 1: min(900, max(0, 1)) gives 1, so a side never becomes zero.
  for (const auto& c : cases) {
    EXPECT_EQ(fit_to_screen(c.state, c.width, c.height), c.fitted)
        << c.state.width << "x" << c.state.height << " on " << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace plim::shell
