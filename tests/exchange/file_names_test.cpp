// The export's file names: safe on every desktop system, distinct under case and normalization.
#include "exchange/file_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/utf8.hpp"

namespace plim::exchange {
namespace {

// Checks the two steps that turn a note's title into a file name. safe_stem cleans and cuts one
// title without knowing of others, and NameAssigner builds on such stems, adding " (2)", " (3)"
// and so on when a name is taken, then ".md". The expected names are written out in full, so a
// changed rule shows up as a changed name.
TEST(SafeStem, MakesEveryTitleANameEverySystemTakes) {
  // A device name that Windows reserves gets its underscore right after the name, before the first
  // dot: "con.txt" becomes "con_.txt", since the system ignores what follows the dot. "COM10" and
  // "CONSOLE" just begin like such names and stay as they are.
  const struct {
    std::string title;
    std::string stem;
  } cases[] = {
      {"Groceries", "Groceries"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {"..", "Untitled"},
      {"a/b\\c", "a_b_c"},
      {"<>:\"|?*", "_______"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"two\nlines\tand\x01"
       "bell\x7F",
       "two lines and bell"},
      {".hidden", "hidden"},
      {" \u3000.leading", "leading"},
      {"trailing. . .", "trailing"},
      {"CON", "CON_"},
      {"con.txt", "con_.txt"},
      {"Aux", "Aux_"},
      {"nul .tar.gz", "nul_ .tar.gz"},
      {"COM1", "COM1_"},
      {"lpt9.md", "lpt9_.md"},
      {"COM\u00B9", "COM\u00B9_"},
      {"CONIN$", "CONIN$_"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"Icon", "Icon"},
      {"caf\xE9", "caf\uFFFD"},
      {"\U0001F389 Party \U0001F469\u200D\U0001F469\u200D\U0001F467",
       "\U0001F389 Party \U0001F469\u200D\U0001F469\u200D\U0001F467"},
      {"\u05E9\u05DC\u05D5\u05DD \u0639\u0627\u0644\u0645",
       "\u05E9\u05DC\u05D5\u05DD \u0639\u0627\u0644\u0645"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_stem(c.title, 197), c.stem) << c.title;
  }
}

TEST(SafeStem, CutsLongTitlesBetweenCharacters) {
  const std::string titles[] = {
      std::string(300, 'a'),
      [] {
        std::string s;
        // 197 is odd, so the cut has to back up to 196 bytes, or it would split the last letter.
        for (int i = 0; i < 150; ++i) s += "\u00E9";  // two bytes each
        return s;
      }(),
      [] {
        std::string s = "x";
        // The leading byte makes 49 emoji fit exactly: 1 + 49 * 4 = 197.
        for (int i = 0; i < 80; ++i) s += "\U0001F600";  // four bytes each, after one byte
        return s;
      }(),
      std::string(196, 'a') + " . . more",  // the cut leaves trailing dots and spaces
  };
  for (const std::string& title : titles) {
    const std::string stem = safe_stem(title, 197);
    EXPECT_LE(stem.size(), 197u);
    // A UTF-8 character has at most four bytes, so backing up to its start costs at most three:
    // 197 - 3 = 194.
    EXPECT_GE(stem.size(), 194u);
    EXPECT_TRUE(store::is_valid_utf8(stem));
    EXPECT_NE(stem.back(), ' ');
    EXPECT_NE(stem.back(), '.');
    EXPECT_TRUE(title.starts_with(stem));
  }
}

TEST(SafeStem, NeverCutsAnEmojiSequenceOrAnAccentFromItsLetter) {
  const struct {
    std::string unit;  // one user-perceived character
  } cases[] = {
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467"},  // a family: 18 bytes
      {"e\u0301"},                                     // e and a combining acute: 3 bytes
      {"\U0001F1EB\U0001F1F7"},                        // a flag: 8 bytes
  };
  for (const auto& c : cases) {
    std::string title = "x";
    for (int i = 0; i < 100; ++i) title += c.unit;
    const std::string stem = safe_stem(title, 197);
    // The leading "x" is taken off first; what remains must be whole units. For the family, 10 *
    // 18 = 180 bytes fit into 196.
    EXPECT_EQ((stem.size() - 1) % c.unit.size(), 0u) << stem.size();
    // Less than one unit may be lost, so a cut that drops more than it must fails too: the
    // family's 181 bytes are above 197 - 18 = 179.
    EXPECT_GT(stem.size(), 197 - c.unit.size());
  }
}

TEST(NameAssigner, NumbersClashesAlsoUnderCaseAndNormalization) {
  NameAssigner names;
  // Stands for a name already in use, so the later title "Mine" has to become "Mine (2).md"
  // although the case differs.
  names.reserve("mine.md");
  const struct {
    std::string title;
    std::string name;
  } steps[] = {
      {"Note", "Note.md"},
      {"note", "note (2).md"},
      {"NOTE", "NOTE (3).md"},
      {"Note (2)", "Note (2) (2).md"},
      {"Mine", "Mine (2).md"},
      {"Stra\u00DFe", "Stra\u00DFe.md"},
      {"STRASSE", "STRASSE (2).md"},
      {"Caf\u00E9", "Caf\u00E9.md"},        // composed
      {"Cafe\u0301", "Cafe\u0301 (2).md"},  // decomposed: the same name on some systems
      {"a/b", "a_b.md"},
      {"a_b", "a_b (2).md"},
      {"", "Untitled.md"},
      {"   ", "Untitled (2).md"},
      {"CON", "CON_.md"},
  };
  // One assigner takes the titles in this order, and each result depends on the earlier ones:
  // "Note (2)" gets a second number because "note" was already given "note (2).md".
  for (const auto& s : steps) EXPECT_EQ(names.take(s.title), s.name) << s.title;
}

TEST(NameAssigner, KeepsNumberedNamesWithinTheLimit) {
  NameAssigner names;
  const std::string title(400, 'z');
  const std::string first = names.take(title);
  const std::string second = names.take(title);
  EXPECT_EQ(first, std::string(kMaxFileNameBytes - 3, 'z') + ".md");
  // The number comes out of the stem's share: 3 bytes for ".md" and 4 for " (2)" make 7, so both
  // names are exactly kMaxFileNameBytes long.
  EXPECT_EQ(second, std::string(kMaxFileNameBytes - 7, 'z') + " (2).md");
}

}  // namespace
}  // namespace plim::exchange
