// The data folder follows the environment: $XDG_DATA_HOME, then $HOME/.local/share, then ".".
#include "base/data_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace plim::base {
namespace {

TEST(DefaultPath, DataFolderThenHomeThenCurrentFolder) {
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  const auto default_db_path = [] { return data_folder() / kStoreFileName; };
  const auto xdg = saved("XDG_DATA_HOME");
  const auto home = saved("HOME");
  setenv("XDG_DATA_HOME", "/data", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(default_db_path(), std::filesystem::path("/data/com.grivo.plim/plim.db"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(default_db_path(),
            std::filesystem::path("/home/u/.local/share/com.grivo.plim/plim.db"));
  unsetenv("HOME");
  EXPECT_EQ(default_db_path(), std::filesystem::path("./com.grivo.plim/plim.db"));
  restore("XDG_DATA_HOME", xdg);
  restore("HOME", home);
}

}  // namespace
}  // namespace plim::base
