// The direct JSON writer gives the same bytes as the JSON library's output of to_json.
#include "store/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "store/utf8.hpp"

namespace plim::store {
namespace {

// The library side goes through ordered_json, which keeps members in the order they were added, so
// equal bytes also mean equal member order, number format and escaping.
TEST(JsonText, SameBytesAsLibraryDump) {
  std::vector<Note> notes(4);
  // The NUL is appended as a char because a literal converted to std::string would end at it. The
  // times take in a negative value and the largest 64-bit one.
  notes[0] = {"id1",
              "Quote \" and \\",
              std::string("ctl \b\f\n\r\t\x01\x1f\x7f") + '\0' + " end",
              {"a", "b c"},
              true,
              -1,
              9223372036854775807,
              std::nullopt};
  notes[1] = {"", "", "", {}, false, 0, 0, std::nullopt};
  notes[2] = {"ü",   "é ✓ 😀 \u2028", "日本語",      {"ß"},
              false, 1700000000000,  1700000000001, std::nullopt};
  // A byte UTF-8 never uses, a lead byte with nothing after it, an encoded surrogate and a cut
  // three-byte sequence. By default dump() throws on ill-formed UTF-8, so the comparison also
  // needs to_json to hand over repaired text. Only this note has a value in its last, optional
  // field.
  notes[3] = {"x\xff", "bad \xc3", "\xed\xa0\x80", {"\xe2\x82"}, false, 5, 6, 7};
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Note& n : notes) {
    EXPECT_EQ(note_json_text(n), to_json(n).dump()) << n.id;
    array.push_back(to_json(n));
  }
  EXPECT_EQ(notes_json_text(notes), array.dump());
  EXPECT_EQ(notes_json_text({}), "[]");
}

// The string writer against a plain one: repair first, then escape byte by byte. Random strings
// from pieces that hit the writer's paths (runs of plain ASCII longer than its eight-byte steps,
// escapes, multi-byte characters, ill-formed sequences) at every offset.
TEST(JsonText, StringsMatchRepairThenEscape) {
  const auto plain = [](std::string_view raw) {
    const std::string text = to_valid_utf8(raw);
    std::string out = "\"";
    for (const char ch : text) {
      // Where char is signed, bytes from 0x80 up would be negative and fall into the c < 0x20
      // branch.
      const auto c = static_cast<unsigned char>(ch);
      char buf[8];
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\b') {
        out += "\\b";
      } else if (c == '\f') {
        // The short escapes have to be tested before this range, which contains them too. 0x7f
        // lies outside it and is copied as it is.
        out += "\\f";
      } else if (c < 0x20) {
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  // Neighbouring pieces can join: "\xC3" followed by "\x80" makes one well-formed character, while
  // either alone is ill-formed.
  const std::vector<std::string> pieces = {"a",
                                           "plain words ",
                                           "\"",
                                           "\\",
                                           "\n",
                                           std::string(1, '\0'),
                                           "\x01",
                                           "\x1f",
                                           "\x7f",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "\xFF",
                                           "\xC3",
                                           "\xE2\x82",
                                           "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80",
                                           "\xC0\xAF",
                                           "\x80"};
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // From 0 to 11 pieces; none gives the empty string, written as two quotes.
    const int count = static_cast<int>(rng() % 12);
    for (int k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
    std::string out;
    append_json_string(out, text);
    ASSERT_EQ(out, plain(text)) << testing::PrintToString(text);
  }
}

// A list's preview: the body without Markdown marks, cut after 70 characters counted as code
// points, so a multi-byte character is never split.
TEST(JsonText, ListPreviewTakesMarksOutAndCutsAfterSeventyCharacters) {
  const std::string e_acute = "\xC3\xA9";
  const std::string grin = "\xF0\x9F\x98\x80";
  const auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Marks don't count towards the 70: after "##", 69 c's and "#", the d is the 70th character and
  // the e is dropped. Eighty two-byte characters are cut to 70, which is 140 bytes. Line breaks
  // and parentheses stay, and ill-formed bytes come through unrepaired.
  const struct {
    std::string body;
    std::string preview;
  } cases[] = {
      {"", ""},
      {"plain words", "plain words"},
      {"# Title\n> *quoted* `code` _x_ ~~y~~ [link](u)", " Title\n quoted code x y link(u)"},
      {"#*`_>~[]", ""},
      {std::string(100, 'a'), std::string(70, 'a')},
      {std::string(100, '#') + std::string(100, 'b'), std::string(70, 'b')},
      {"##" + std::string(69, 'c') + "#d#e", std::string(69, 'c') + "d"},
      {times(e_acute, 80), times(e_acute, 70)},
      {times(grin, 71), times(grin, 70)},
      {"x\xFF\xFFy", "x\xFF\xFFy"},
  };
  for (const auto& c : cases) {
    std::string scratch;
    EXPECT_EQ(list_preview(c.body, scratch), c.preview) << testing::PrintToString(c.body);
  }
}

}  // namespace
}  // namespace plim::store
