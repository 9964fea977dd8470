// Evernote exports: a sample file through the one import entry into a real store, the markup
// conversions one by one, and files that are broken, foreign or hostile.
#include "exchange/enex_import.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "exchange/enml_markdown.hpp"
#include "exchange/import_path.hpp"
#include "exchange_fixture.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Runs the importer at three depths: import_path writes whole files into the fixture's store,
// read_enex returns a batch of notes without a store, and enml_to_markdown and parse_enex_time
// work on bare strings. Store tests check the summary first, then read the notes back, so a wrong
// count and a wrong text show up separately. Files that are not the sample are written to a
// temporary directory, often malformed by intent. Results are values that hold either data or an
// error, so each test asserts success before it reads through them.
const fs::path kSample = fs::path(PLIM_EXCHANGE_SAMPLES) / "sample.enex";

// Uses the system clock in milliseconds since the Unix epoch, the unit the expected created_at
// values are written in, so the two compare directly.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An export holding notes (the XML of <note> elements).
std::string enex(std::string_view notes) {
  // The notes go in unescaped: a caller passes finished XML, and whatever is malformed in it
  // reaches the reader as it stands.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>" + std::string(notes) +
         "</en-export>\n";
}

TEST_F(ExchangeTest, EnexSampleImportsItsNotesTagsTimesAndMarkdown) {
  // Taken before the import starts, so it is a lower bound for the times of notes that carry no
  // dates of their own.
  const std::int64_t before = now_ms();
  auto summary = import_path(db(), kSample);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->format, "Evernote");
  EXPECT_EQ(summary->added, 6);
  // Distinct tags are counted, not uses: "work" stands on two notes and "plans" on one, which
  // makes 2.
  EXPECT_EQ(summary->tags, 2);
  EXPECT_EQ(summary->attachments, 2);
  EXPECT_TRUE(summary->skipped.empty());

  // The first note's times lie one second before and one second after midnight UTC at the start of
  // 2021 (1'609'459'200'000), so a slip in the day or year changes them visibly.
  const struct {
    std::string title;
    Strings tags;
    std::optional<std::int64_t> created;  // nullopt: the import's time
    // Set exactly when created is set, because the check below dereferences both after testing
    // created alone.
    std::optional<std::int64_t> updated;
    std::string body;
  } expected[] = {
      {"Lists & boxes",
       {"plans", "work"},
       1'609'459'199'000,
       1'609'459'201'000,
       "# Week *plan*\n\n"
       "Some **bold**, *italic* and [a link](https://example.com/a%20b).\n\n"
       "- one\n- two\n  - two.a\n  - evernote nesting\n\n"
       "3. third\n4. fourth\n   1. inner\n\n"
       "- [x] milk\n- [ ] bread\n\n"
       "after\u00A0boxes\n\n"
       "- [x] done\n- [ ] open\n"},
      {"Table and code",
       {},
       1'655'294'400'000,
       1'655'380'800'000,
       "| Name | Value |\n|---|---|\n| a\\|b | line 1 line 2 |\n| wide |  |\n\n"
       "```\nint x = 1;\nif (x) { return `y`; }\n```\n\n"
       "```\nfirst  line\n\nthird *line*\n```\n\n"
       "\\# not a heading\n1\\. not a list\n\\*stars\\* and snake_case and \\[x\\](y)\n"
       "line\nbreak\n\nend\n"},
      {"", {}, std::nullopt, std::nullopt, "No title, no dates, no tags.\n"},
      {"With attachments",
       {},
       1'677'665'410'000,
       1'677'665'410'000,
       "Before\n[attachment: photo.png]\nAfter\n\n[attachment: attachment.pdf]\n"},
      {"Broken content", {}, std::nullopt, std::nullopt, "never closed\n"},
      {"Last", {"work"}, 1'704'067'200'000, 1'704'067'200'000, "plain text & more\n"},
  };
  // Titles serve as keys because the ids are not known in advance. emplace drops a second note
  // with the same title, so the size check below also catches duplicates; the untitled note is
  // found under the empty string.
  std::map<std::string, store::Note> by_title;
  for (auto& [id, note] : by_id(db())) by_title.emplace(note.title, note);
  ASSERT_EQ(by_title.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.title);
    // Has to stop the test here, since at() throws for a title that is not in the map.
    ASSERT_TRUE(by_title.contains(e.title));
    const store::Note& n = by_title.at(e.title);
    EXPECT_EQ(n.body, e.body);
    EXPECT_EQ(n.tags, e.tags);
    EXPECT_FALSE(n.pinned);
    if (e.created) {
      EXPECT_EQ(n.created_at, *e.created);
      EXPECT_EQ(n.updated_at, *e.updated);
    } else {
      EXPECT_GE(n.created_at, before);
      // A note without dates gets one and the same time for both fields, so it does not look
      // edited after its creation.
      EXPECT_EQ(n.updated_at, n.created_at);
    }
  }
}

TEST_F(ExchangeTest, EnexFoundByContentWhateverItsName) {
  // The copy has no extension, so the format can only be recognized from the file's bytes.
  const fs::path renamed = temp() / "export";
  fs::copy_file(kSample, renamed);
  auto summary = import_path(db(), renamed);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->format, "Evernote");
  EXPECT_EQ(summary->added, 6);
}

// Each case converts one small fragment and compares the whole Markdown, white space included.
// Delimiters depend on the content: a`b holds one backtick and is wrapped in two, and a code block
// holding three backticks gets a fence of four.
TEST(EnmlMarkdown, ConvertsEachKindOfMarkup) {
  const struct {
    const char* what;
    std::string enml;  // inside <en-note>
    // Ends in exactly one newline in each case, even where the fragment closes with a list, a
    // table or dropped elements.
    std::string markdown;
  } cases[] = {
      {"headings", "<h2>Two</h2><div>x</div><h3><b>Three</b></h3>",
       "## Two\n\nx\n\n### **Three**\n"},
      {"emphasis spaces move outside", "<div>a<b> b </b>c<i></i>d</div>", "a **b** cd\n"},
      {"emphasis by style",
       "<span style=\"font-weight: bold;\">B</span> <span "
       "style=\"font-style:italic\">I</span> <s>S</s>",
       "**B** *I* ~~S~~\n"},
      {"bold across a line break keeps the lines", "<b>one<br/>two</b>", "one\ntwo\n"},
      {"link without text, script link",
       "<a href=\"https://x.org/(1)\"></a> <a "
       "href=\"javascript:alert(1)\">js</a>",
       "[https://x.org/(1)](https://x.org/%281%29) js\n"},
      {"link text brackets", "<a href=\"https://x.org\">[a] b</a>", "[\\[a\\] b](https://x.org)\n"},
      {"inline code with a backtick", "<div>run <code>a`b</code> now</div>", "run ``a`b`` now\n"},
      {"code fence longer than the code's backticks", "<pre>```\nx</pre>", "````\n```\nx\n````\n"},
      {"quote and rule", "<blockquote><div>q1</div><div>q2</div></blockquote><hr/><div>after</div>",
       "> q1\n> q2\n\n---\n\nafter\n"},
      {"empty list item", "<ul><li></li><li>b</li></ul>", "-\n- b\n"},
      {"to-do box inside a list item", "<ul><li><en-todo checked=\"true\"/>x</li></ul>",
       "- [x] x\n"},
      {"ordered to-do list", "<ol style=\"--en-todo:true\"><li>a</li></ol>", "1. [ ] a\n"},
      {"nested quote in a list", "<ul><li>a<blockquote>q</blockquote></li></ul>", "- a\n\n  > q\n"},
      {"escapes at line starts",
       "<div>&gt; quote</div><div>- dash</div><div>---</div><div>```</div><div>## h</div>",
       "\\> quote\n\\- dash\n\\---\n\\`\\`\\`\n\\## h\n"},
      {"escapes inside text", "<div>a &lt;b&gt; &amp;amp; ~~c~~ 2 * 3 x*y a\\*b `t`</div>",
       "a \\<b> \\&amp; \\~\\~c\\~\\~ 2 * 3 x\\*y a\\\\\\*b \\`t\\`\n"},
      {"white space collapses", "<div>  a \n\t b  </div><div>   </div>", "a b\n"},
      {"blank lines never repeat", "<div>a</div><div><br/></div><div><br/></div><div>b</div>",
       "a\n\nb\n"},
      {"paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo\n"},
      {"unknown entity kept", "<div>&bogus; &eacute;</div>", "\\&bogus; \u00E9\n"},
      {"table without header cells, cell with a list",
       "<table><tbody><tr><td>a</td></tr><tr><td><ul><li>x</li><li>y</li></ul></td></tr></tbody>"
       "</table>",
       "| a |\n|---|\n| - x - y |\n"},
      {"encrypted part", "<div>a</div><en-crypt cipher=\"AES\">AAAA</en-crypt>",
       "a\n[encrypted text not imported]\n"},
      {"image with an address", "<img src=\"https://x.org/i.png\" alt=\"pic\"/>",
       "![pic](https://x.org/i.png)\n"},
      {"dropped elements", "<div>a<script>x()</script></div><style>p{}</style>", "a\n"},
  };
  // No case holds an en-media element, so this name should never be asked for; a stray "?" in a
  // result would show that it was.
  const MediaName none = [](std::string_view, std::string_view) { return std::string("?"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto md = enml_to_markdown("<en-note>" + c.enml + "</en-note>", none);
    // A failed conversion ends the whole test, as there is no body to compare, whereas a wrong
    // body below lets the remaining cases run.
    ASSERT_TRUE(md) << md.error().message;
    EXPECT_EQ(md->body, c.markdown);
  }
}

// Covers the callback that supplies attachment names, then the one condition under which a
// conversion fails here: no text to be found.
TEST(EnmlMarkdown, NamesAttachmentsAndReportsBrokenContent) {
  std::vector<std::string> asked;
  const MediaName names = [&](std::string_view hash, std::string_view type) {
    asked.push_back(std::string(hash) + " " + std::string(type));
    // The line break in the name is deliberate: it has to come out as a space, or the placeholder
    // would be torn over two lines.
    return std::string("f\nle.png");
  };
  auto md = enml_to_markdown(
      "<en-note><div>x<en-media hash=\"ab\" type=\"image/png\"/>y</div></en-note>", names);
  ASSERT_TRUE(md) << md.error().message;
  // The media element sits in the middle of a div, yet its placeholder gets a line of its own,
  // which splits "x" and "y" apart.
  EXPECT_EQ(md->body, "x\n[attachment: f le.png]\ny\n");
  EXPECT_EQ(md->attachments, 1);
  // The callback runs once for the one element, with the hash and type attributes exactly as
  // written.
  EXPECT_EQ(asked, Strings{"ab image/png"});

  // Content not well-formed is read as HTML; only content without any text is refused.
  for (const char* unreadable : {"<en-note><div></en-note>", "", "<en-note>&#0;</en-note>"}) {
    SCOPED_TRACE(unreadable);
    // The first input has tags but no text, the second is empty, and the third refers to character
    // 0, which XML does not allow and which yields no text either.
    auto r = enml_to_markdown(unreadable, names);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("content has no readable text: "))
        << r.error().message;
  }
}

// Accepts only the compact UTC form, eight digits, T, six digits, Z. Impossible values fail
// instead of rolling over: 29 February passes for 2024 but not for 2023, and hour 24 is refused.
TEST(EnexTime, ReadsTheExportsForm) {
  const struct {
    const char* text;
    // Times before 1970 are negative, so -1000 is a real result, one second before the epoch, and
    // cannot double as an error mark.
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"19700101T000000Z", 0},
      {"20201231T235959Z", 1'609'459'199'000},
      {"20240229T120000Z", 1'709'208'000'000},
      {"19691231T235959Z", -1000},
      {"20230229T120000Z", std::nullopt},
      {"20201231T245959Z", std::nullopt},
      {"20201231 235959Z", std::nullopt},
      {"20201231T235959", std::nullopt},
      {"2020-12-31T23:59:59Z", std::nullopt},
      {"", std::nullopt},
  };
  // Compares optionals, so the epoch's 0 stays distinct from nullopt, a text that could not be
  // read.
  for (const auto& c : cases) EXPECT_EQ(parse_enex_time(c.text), c.ms) << c.text;
}

// The cases fail at successive stages: no bytes, no XML at all, XML that breaks at once, a foreign
// root element, and a right root element that breaks before its first note is complete.
TEST_F(ExchangeTest, EnexRefusesWhatIsNoExportAndChangesNothing) {
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // after "<file> "
  } cases[] = {
      {"empty.enex", "", "is not an Evernote export: it is empty"},
      {"text.enex", "just some words", "is not an Evernote export: it is not XML"},
      {"json.enex", "{\"notes\": []}", "is not an Evernote export: it is not XML"},
      {"bad.enex", "<?xml version=\"1.0\"?><<>", "is not an Evernote export: not XML, "},
      {"page.xml", "<?xml version=\"1.0\"?><html><body>x</body></html>",
       "is not an Evernote export: its root element is <html>, not <en-export>"},
      {"cut.enex", "<en-export><note><title>a</title><content>",
       "is not an Evernote export: broken: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = temp() / c.name;
    testing::write_bytes(file, c.bytes);
    auto r = import_path(db(), file);
    ASSERT_FALSE(r);
    // Only the start is compared, because some messages go on with details of the parse failure.
    EXPECT_TRUE(r.error().message.starts_with(file.string() + " " + c.error)) << r.error().message;
  }
  // Checked once after all the files, so a note left behind by any one of them would show.
  EXPECT_TRUE(by_id(db()).empty());
  // Calls the reader directly; a file that cannot be opened gives the system's error text after
  // the path, not the "is not an Evernote export" wording.
  auto missing = read_enex(temp() / "missing.enex");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            (temp() / "missing.enex").string() + ": No such file or directory");
}

TEST_F(ExchangeTest, EnexCutShortKeepsTheNotesBeforeTheBreak) {
  const fs::path file = temp() / "cut.enex";
  // The second note stops inside a tag, after its title was already read. One complete note is
  // enough to turn the refusal of the whole file into a partial import.
  testing::write_bytes(file,
                       "<en-export><note><title>kept</title><content>&lt;en-note&gt;x&lt;/"
                       "en-note&gt;</content></note><note><title>lost</title><con");
  auto summary = import_path(db(), file);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->added, 1);
  ASSERT_EQ(summary->skipped.size(), 1u);
  // The entry names the file alone, since the break concerns the rest of the export and not one
  // titled note.
  EXPECT_EQ(summary->skipped[0].path, file);
  EXPECT_TRUE(summary->skipped[0].reason.starts_with("broken after its note 1: "))
      << summary->skipped[0].reason;
  const auto notes = by_id(db());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes.begin()->second.title, "kept");
  EXPECT_EQ(notes.begin()->second.body, "x\n");
}

// Entities declared in an export are never expanded (no exponential growth) and never loaded
// from a file or the network, neither in the export nor in a note's content.
TEST(EnexRead, NeverExpandsOrLoadsDeclaredEntities) {
  testing::TempDir dir;
  testing::write_bytes(dir / "secret.txt", "SECRET");
  const std::string file_url = "file://" + (dir / "secret.txt").string();
  // Each level holds ten references to the level below, so a0 is 10 characters, a1 is 100, and a11
  // would be 10^12 if it were expanded, from only a few hundred bytes of declarations.
  std::string bomb = "<!ENTITY a0 \"xxxxxxxxxx\">";
  for (int i = 1; i < 12; ++i) {
    std::string ten;
    for (int j = 0; j < 10; ++j) ten += "&a" + std::to_string(i - 1) + ";";
    bomb += "<!ENTITY a" + std::to_string(i) + " \"" + ten + "\">";
  }
  const fs::path file = dir / "hostile.enex";

  // In the export: each reference kept as its text, nothing expanded or loaded.
  testing::write_bytes(file, "<?xml version=\"1.0\"?>\n<!DOCTYPE en-export [" + bomb +
                                 "<!ENTITY ext SYSTEM \"" + file_url +
                                 "\">]><en-export><note><title>t&a11;&ext;</title></note>"
                                 "</en-export>");
  auto kept = read_enex(file);
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(kept->notes.size(), 1u);
  // The exact comparison proves both points at once: expansion would bring in a run of x, and
  // loading would bring in the text of secret.txt.
  EXPECT_EQ(kept->notes[0].title, "t&a11;&ext;");
  EXPECT_TRUE(kept->skipped.empty());

  // In a note's content: a file's entity kept as the reference's text; the growing one makes
  // the XML reading fail, and the note is read as HTML, which declares no entities.
  testing::write_bytes(
      file, enex("<note><title>bomb</title><content><![CDATA[<!DOCTYPE en-note [" + bomb +
                 "]><en-note>b&a11;</en-note>]]></content></note><note><title>file</title>"
                 "<content><![CDATA[<!DOCTYPE en-note [<!ENTITY in SYSTEM \"" +
                 file_url + "\">]><en-note>b&in;</en-note>]]></content></note>"));
  // Here the declarations sit inside CDATA, so the export's own parse sees plain text and only the
  // conversion of the content meets them.
  auto batch = read_enex(file);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->notes.size(), 2u);
  EXPECT_TRUE(batch->skipped.empty());
  const std::string bomb_body = batch->notes[0].body.value_or("");
  // The ampersand is escaped so that Markdown shows the reference as text and does not take it for
  // an entity.
  EXPECT_EQ(bomb_body, "b\\&a11;\n");
  EXPECT_EQ(batch->notes[1].body, "b\\&in;\n");
}

// Attachment data beyond libxml2's 10 MB limit for one text node streams past: it is hashed, not
// kept, and the note after it is read.
TEST(EnexRead, StreamsPastLargeAttachmentData) {
  testing::TempDir dir;
  std::string data;
  data.reserve(16u << 20);
  // Makes 200,000 lines of 77 bytes, 15,400,000 in all, which is above the 10 MB limit and still
  // fits the space reserved.
  for (int line = 0; line < 200'000; ++line) data += std::string(76, 'Q') + "\n";
  const fs::path file = dir / "big.enex";
  testing::write_bytes(
      file, enex("<note><title>big</title><content>&lt;en-note/&gt;</content><resource><data "
                 "encoding=\"base64\">" +
                 data +
                 "</data><resource-attributes><file-name>big.bin</file-name>"
                 "</resource-attributes></resource></note><note><title>next</title></note>"));
  auto batch = read_enex(file);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->notes.size(), 2u);
  // The content never refers to the attachment, so its placeholder is added to the body. Its name
  // stands after the data in the file, so this also shows that reading went on past the data.
  EXPECT_EQ(batch->notes[0].body, "[attachment: big.bin]\n");
  EXPECT_EQ(batch->notes[1].title, "next");
  // A note without a content element has a body that is present and empty, not a missing one.
  EXPECT_EQ(batch->notes[1].body, "");
  EXPECT_EQ(batch->attachments, 1);
  EXPECT_TRUE(batch->skipped.empty());
}

}  // namespace
}  // namespace plim::exchange::test
