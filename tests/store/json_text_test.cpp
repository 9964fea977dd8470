// The direct JSON writer gives the same bytes as the JSON library's output of to_json.
#include "store/json_text.hpp"

#include <gtest/gtest.h>

namespace plim::store {
namespace {

TEST(JsonText, SameBytesAsLibraryDump) {
  std::vector<Note> notes(4);
  notes[0] = {"id1",
              "Quote \" and \\",
              std::string("ctl \b\f\n\r\t\x01\x1f\x7f") + '\0' + " end",
              {"a", "b c"},
              true,
              -1,
              9223372036854775807};
  notes[1] = {"", "", "", {}, false, 0, 0};
  notes[2] = {"ü", "é ✓ 😀 \u2028", "日本語", {"ß"}, false, 1700000000000, 1700000000001};
  notes[3] = {"x\xff", "bad \xc3", "\xed\xa0\x80", {"\xe2\x82"}, false, 5, 6};
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Note& n : notes) {
    EXPECT_EQ(note_json_text(n), to_json(n).dump()) << n.id;
    array.push_back(to_json(n));
  }
  EXPECT_EQ(notes_json_text(notes), array.dump());
  EXPECT_EQ(notes_json_text({}), "[]");
}

}  // namespace
}  // namespace plim::store
