// Evernote notes whose markup is not well-formed, exports whose own XML is, and markup made to
// grow without bound: each note kept with its text and formatting, or refused with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "exchange/enex_import.hpp"
#include "exchange/enml_markdown.hpp"
#include "exchange/import_path.hpp"
#include "exchange/markup_scan.hpp"
#include "exchange_fixture.hpp"
#include "store/note_limits.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;

// Feeds broken and oversized markup to each layer of the importer: MarkupScan on raw bytes,
// enml_to_markdown on one note's content, read_enex on a file, and import_path into the store. The
// helpers build the input by repetition, because the interesting cases lie just past a size limit.
// Two outcomes are checked throughout: text that can be read is kept, and what cannot be is
// reported with a reason while the notes before it survive.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::string enex(std::string_view notes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>" + std::string(notes) +
         "</en-export>\n";
}

// The title goes in raw, so entities and stray ampersands in it are met by the export's own parse.
// The content is shielded by CDATA and reaches the conversion untouched, which means it must not
// contain "]]>".
std::string note(std::string_view title, std::string_view content) {
  return "<note><title>" + std::string(title) + "</title><content><![CDATA[" +
         std::string(content) + "]]></content></note>\n";
}

// Imports all the cases in one file, so a note that upset the reading of its neighbours would show
// as well. Open tags are closed as HTML would close them: a second <li> ends the first and a new
// <td> ends the cell before it.
TEST_F(ExchangeTest, EnexKeepsNotesWhoseMarkupIsNotWellFormed) {
  const struct {
    const char* title;
    const char* content;
    const char* body;
  } cases[] = {
      {"links",
       "<en-note><div>See <a href=\"https://example.org/a b\">the page</a> & <a "
       "href='https://example.org/x'>more</a><br></div></en-note>",
       "See [the page](https://example.org/a%20b) & [more](https://example.org/x)\n"},
      {"formatting",
       "<en-note><div><b>bold</b>, <i>italic</i>, <u>underlined</u>, <s>struck</s> and "
       "<strike>old</strike><br></div></en-note>",
       "**bold**, *italic*, underlined, ~~struck~~ and ~~old~~\n"},
      {"headings in capitals", "<EN-NOTE><H1>Title</h1><H2>Sub</H2><DIV>text</DIV></EN-NOTE>",
       "# Title\n\n## Sub\n\ntext\n"},
      {"lists left open", "<en-note><ul><li>one<li>two</ul><ol><li>first<li>second</ol></en-note>",
       "- one\n- two\n\n1. first\n2. second\n"},
      {"to-do boxes left open",
       "<en-note><div><en-todo checked=\"true\">milk</div><div><en-todo>bread<br></div></en-note>",
       "- [x] milk\n- [ ] bread\n"},
      {"table with open cells", "<en-note><table><tr><th>Name<th>Qty<tr><td>tea<td>2</table>",
       "| Name | Qty |\n|---|---|\n| tea | 2 |\n"},
      {"entities without a document type, a bare ampersand",
       "<en-note><div>fish&nbsp;&amp; chips & caf&eacute; &bogus;<br></div></en-note>",
       "fish\u00A0& chips & caf\u00E9 \\&bogus;\n"},
      {"paragraphs left open", "<en-note><p>first<p>second</en-note>", "first\n\nsecond\n"},
      {"a stray end tag", "<en-note><div>one</div></div><div>two</div></en-note>", "one\ntwo\n"},
      {"open line breaks", "<en-note>line one<br>line two<br>line three</en-note>",
       "line one\nline two\nline three\n"},
      {"cut short", "<en-note><div>kept <b>text", "kept **text**\n"},
      {"text without markup", "just words, no markup", "just words, no markup\n"},
  };
  std::string notes;
  for (const auto& c : cases) notes += note(c.title, c.content);
  // These two differ only in form: neither has text, but the unclosed one is skipped as
  // unreadable, while the well-formed one is a legitimately empty note and is imported.
  notes += note("no text", "<en-note><div><br></en-note>");
  notes += note("empty but well-formed", "<en-note></en-note>");
  const fs::path file = temp() / "markup.enex";
  testing::write_bytes(file, enex(notes));

  auto summary = import_path(db(), file);
  ASSERT_TRUE(summary) << summary.error().message;
  // The one extra is the empty but well-formed note.
  EXPECT_EQ(summary->added, static_cast<std::int64_t>(std::size(cases)) + 1);
  ASSERT_EQ(summary->skipped.size(), 1u);
  // For a single refused note the path carries its title after the file name, so that the user can
  // find it in the export.
  EXPECT_EQ(summary->skipped[0].path, file.string() + ": no text");
  EXPECT_TRUE(summary->skipped[0].reason.starts_with("content has no readable text: "))
      << summary->skipped[0].reason;
  const auto notes_by_title = live_by_title();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(notes_by_title.contains(c.title));
    EXPECT_EQ(notes_by_title.at(c.title).body, c.body);
  }
  ASSERT_TRUE(notes_by_title.contains("empty but well-formed"));
  EXPECT_EQ(notes_by_title.at("empty but well-formed").body, "");
}

// Faults in the export's own XML around a note (entities no document type declares, a bare
// ampersand, a control character, a misspelt end tag) cost at most that note's faulty text.
TEST_F(ExchangeTest, EnexMalformedNoteAroundContentLosesNoOtherNote) {
  const fs::path file = temp() / "outer.enex";
  // Each note has a different fault outside its content, except the last, which is correct and
  // shows that reading is still in step after the three before it.
  testing::write_bytes(
      file, enex(note("caf&eacute;&nbsp;menu &bogus;", "<en-note>first</en-note>") +
                 note("salt & pepper\x0B", "<en-note>second</en-note>") +
                 "<note><title>misspelt</titel><content><![CDATA[<en-note>third</en-note>]]>"
                 "</content></note>\n" +
                 "<note><title>last &amp; least</title><content>&lt;en-note&gt;fourth &amp;amp; "
                 "more&lt;/en-note&gt;</content></note>\n"));
  auto batch = read_enex(file);
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_TRUE(batch->skipped.empty());
  ASSERT_EQ(batch->notes.size(), 4u);
  // Entities known from HTML become their characters although nothing declares them; an unknown
  // one stays as written.
  EXPECT_EQ(batch->notes[0].title, "caf\u00E9\u00A0menu &bogus;");
  EXPECT_EQ(batch->notes[0].body, "first\n");
  // Only the beginning is fixed, as the text after the bare ampersand and the control character
  // may be lost.
  EXPECT_TRUE(batch->notes[1].title.value_or("").starts_with("salt"))
      << batch->notes[1].title.value_or("");
  EXPECT_EQ(batch->notes[1].body, "second\n");
  // The misspelt end tag still closes the title, so the content after it is not swallowed.
  EXPECT_EQ(batch->notes[2].title, "misspelt");
  EXPECT_EQ(batch->notes[2].body, "third\n");
  EXPECT_EQ(batch->notes[3].title, "last & least");
  // The text is unescaped twice: &amp;amp; in the export becomes &amp; in the note's content and &
  // in the body.
  EXPECT_EQ(batch->notes[3].body, "fourth & more\n");
}

// Markup whose Markdown would grow far beyond its own size (tables padded to their widest row,
// deep nesting, trees of many small elements) is converted within bounds or refused.
TEST(EnmlMarkdown, BoundsMarkupThatGrows) {
  std::string wide_row = "<tr>";
  std::string wide_text;
  // Builds 65 cells, one more than the 64 that the colspan cases use. The expected text keeps
  // every cell but has no outer bars and no rule line, so the row is written as plain text and not
  // as a table.
  for (int i = 1; i <= 65; ++i) {
    wide_row += "<td>" + std::to_string(i) + "</td>";
    wide_text += (i > 1 ? " | " : "") + std::to_string(i);
  }
  std::string many_attributes;
  // The names are all different because XML allows an attribute name only once in a tag; repeated
  // names would test another fault.
  for (int i = 0; i < 300000; ++i) many_attributes += "a" + std::to_string(i) + "=\"\" ";
  // In the first case 300 cells spanning 64 columns make 19,200 columns; padding all 2,502 rows to
  // that width would give some 48 million cells for the single word "end". In the third, each
  // table needs about 450 bytes of Markdown for its 64 columns, so 40,000 of them come to roughly
  // 18 million, past 16 MiB.
  const struct {
    const char* what;
    std::string enml;  // inside <en-note>
    std::string body;  // the Markdown expected; empty: only bounded by max_body
    // Read only when body is empty and refused is null; the zeros in the other cases have no
    // meaning.
    std::size_t max_body;
    const char* holds;    // text the bounded Markdown keeps
    const char* refused;  // the start of the reason, or nullptr when converted
  } cases[] = {
      {"a table padded to its widest row",
       "<table><tr>" + repeat("<td colspan=\"64\"/>", 300) + "</tr>" + repeat("<tr/>", 2500) +
           "<tr><td>end</td></tr></table>",
       "end\n", 0, nullptr, nullptr},
      {"a table wider than a table is written",
       "<table>" + wide_row + "</tr><tr><td>last</td></tr></table>", wide_text + "\nlast\n", 0,
       nullptr, nullptr},
      {"tables whose padding outgrows a note",
       repeat("<table><tr><td colspan=\"64\">x</td></tr></table>", 40000), "", 0, nullptr,
       "its text is larger than 16 MiB"},
      {"lists nested deeper than the walk follows",
       repeat("<ul><li>", 120) + "deep" + repeat("</li></ul>", 120), "", 4096, "deep", nullptr},
      {"quotes nested around many lines",
       repeat("<blockquote>", 100) + repeat("x<br/>", 20000) + repeat("</blockquote>", 100), "",
       1 << 20, "x", nullptr},
      {"more elements than a tree may hold", repeat("<b/>", 600000), "", 0, nullptr,
       "its markup is too large to convert"},
      {"more attributes than a tree may hold", "<div " + many_attributes + ">x</div>", "", 0,
       nullptr, "its markup is too large to convert"},
  };
  const MediaName none = [](std::string_view, std::string_view) { return std::string("?"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto md = enml_to_markdown("<en-note>" + c.enml + "</en-note>", none);
    if (c.refused != nullptr) {
      ASSERT_FALSE(md) << md->body.size();
      EXPECT_TRUE(md.error().message.starts_with(c.refused)) << md.error().message;
      // A refused conversion holds no body, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(md) << md.error().message;
    if (!c.body.empty()) {
      EXPECT_EQ(md->body, c.body);
    } else {
      // For the nested quotes, a "> " for each of 100 levels on 20,000 lines would take about 4
      // MB, so staying within 1 MiB requires that the depth written is limited.
      EXPECT_LE(md->body.size(), c.max_body);
      // Guards against meeting the size bound by simply dropping the text.
      EXPECT_NE(md->body.find(c.holds), std::string::npos);
    }
  }
}

// Tags are counted in words whatever pieces the markup comes in; comments, CDATA sections and
// quoted values are passed over.
TEST(MarkupScan, FindsTagsWithTooManyAttributes) {
  // The tag's name counts as a word too, so a div with most - 1 attributes is exactly at the limit
  // and one more attribute exceeds it.
  const std::size_t most = MarkupScan::kMaxWords;
  const struct {
    const char* what;
    std::string markup;
    bool crowded;
  } cases[] = {
      {"as many words as allowed", "<div" + repeat(" a=\"1\"", most - 1) + ">x</div>", false},
      {"one word more", "<div" + repeat(" a=\"1\"", most) + ">x</div>", true},
      {"bare attributes", "<td" + repeat(" nowrap", most) + "/>", true},
      {"many tags, each within bounds", repeat("<p" + repeat(" a=b", 200) + ">", 10), false},
      {"in a comment", "<!-- <div" + repeat(" a", most) + "> -->", false},
      {"in a CDATA section", "<content><![CDATA[<div" + repeat(" a", most) + ">]]></content>",
       false},
      {"after a comment and a CDATA section",
       "<!-- x --><![CDATA[y]]><div" + repeat(" a", most) + ">", true},
      {"in a quoted value", "<div title=\"" + repeat("w > ", 2 * most) + "\">", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MarkupScan().feed(c.markup), c.crowded);
    MarkupScan bytewise;
    bool crowded = false;
    // Only the last result is kept, so feed() must go on returning true once a crowded tag was
    // seen, even when harmless bytes follow. Single bytes also split openers such as "<!--", so
    // the scanner has to carry its state between calls.
    for (char ch : c.markup) crowded = bytewise.feed(std::string_view(&ch, 1));
    EXPECT_EQ(crowded, c.crowded);
  }
}

// Long CDATA sections are cut into sections libxml2 reads whole, their text unchanged, whatever
// pieces they come in; a "]]>" is never split.
TEST(MarkupScan, CutsLongCdataSections) {
  // Each unit is 16 bytes, 480,001 with the final bracket. That bracket makes the section end in
  // "]]]>", where the first one is text, and the inner "]]" looks like the start of an end that
  // never comes.
  const std::string text = repeat("<div>a]]b]</div>", 30000) + "]";
  const std::string markup = "<content><![CDATA[" + text + "]]></content><![CDATA[short]]>";
  // The whole markup in one call, single bytes, and a length that is no multiple of the 16-byte
  // unit, so that piece boundaries fall at shifting places within it.
  for (const std::size_t piece : {markup.size(), std::size_t{1}, std::size_t{4093}}) {
    SCOPED_TRACE(piece);
    MarkupScan scan;
    std::string out;
    for (std::size_t at = 0; at < markup.size(); at += piece) {
      // The tags inside the section are text and are not counted, hence false throughout; the
      // output is gathered in out over all the calls.
      EXPECT_FALSE(scan.feed(std::string_view(markup).substr(at, piece), &out));
    }
    // A cut closes the section and opens the next at once. The markup's own two sections have
    // </content> between them, so they are not mistaken for one.
    const std::string cut = "]]><![CDATA[";
    std::size_t cuts = 0;
    std::string joined;
    for (std::size_t from = 0;;) {
      const std::size_t at = out.find(cut, from);
      joined += out.substr(from, at == std::string::npos ? std::string::npos : at - from);
      if (at == std::string::npos) break;
      // The first stretch also contains the 18 bytes of "<content><![CDATA[" before the text,
      // which the allowance of 20 covers.
      EXPECT_LE(at - from, MarkupScan::kCdataPiece + 20);
      ++cuts;
      from = at + cut.size();
    }
    // With the cuts taken out, the output must equal the input byte for byte, including the short
    // section, which needs no cut.
    EXPECT_EQ(joined, markup);
    // Without this lower bound, a scanner that never cut anything could pass the comparison above.
    EXPECT_GE(cuts, text.size() / MarkupScan::kCdataPiece);
  }
}

// A note's content in one CDATA section longer than libxml2 reads at once without
// XML_PARSE_HUGE (10 MB) is read, and so is the note after it.
TEST(EnexRead, ReadsContentInALongCdataSection) {
  testing::TempDir dir;
  const fs::path file = dir / "long.enex";
  // A line is 111 bytes, so 120,000 of them make 13,320,000, above 10 MB. The resulting body has
  // 101 bytes a line, about 12 million, and stays under the 16 MiB allowed for a note's text.
  const std::string line = "<div>" + std::string(100, 'w') + "</div>";
  testing::write_bytes(file, enex(note("long", "<en-note>" + repeat(line, 120000) + "</en-note>") +
                                  note("next", "<en-note>after</en-note>")));
  auto batch = read_enex(file);
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_TRUE(batch->skipped.empty());
  ASSERT_EQ(batch->notes.size(), 2u);
  EXPECT_EQ(batch->notes[0].body, repeat(std::string(100, 'w') + "\n", 120000));
  EXPECT_EQ(batch->notes[1].body, "after\n");
}

// A tag crowded with attributes in the export itself ends the reading there; the notes before
// it are kept.
TEST(EnexRead, StopsAtATagCrowdedWithAttributes) {
  testing::TempDir dir;
  const fs::path file = dir / "crowded.enex";
  // The attributes share one name, which is itself an XML error; the reason expected below names
  // their number, so the count has to be noticed before the repetition.
  testing::write_bytes(file, enex(note("first", "<en-note>one</en-note>") + "<note" +
                                  repeat(" a=\"\"", 100000) + "><title>second</title></note>"));
  auto batch = read_enex(file);
  ASSERT_TRUE(batch) << batch.error().message;
  // The crowded note is dropped entirely, its title included, because the reading ends at its
  // opening tag.
  ASSERT_EQ(batch->notes.size(), 1u);
  EXPECT_EQ(batch->notes[0].body, "one\n");
  ASSERT_EQ(batch->skipped.size(), 1u);
  EXPECT_EQ(batch->skipped[0].reason,
            "broken after its note 1: a tag holds more than 512 attributes; what follows was not "
            "read");
}

// One note's attachments beyond what is listed one by one are counted in a single line.
TEST(EnexRead, ListsAtMostSoManyAttachmentsOfOneNote) {
  testing::TempDir dir;
  const fs::path file = dir / "many.enex";
  testing::write_bytes(
      file, enex("<note><title>many</title><content>&lt;en-note&gt;x&lt;/en-note&gt;</content>" +
                 repeat("<resource><mime>image/png</mime></resource>", 5000) + "</note>"));
  auto batch = read_enex(file);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->notes.size(), 1u);
  // The total covers all 5,000, although the body lists only 4,096 and sums up the other 904.
  EXPECT_EQ(batch->attachments, 5000);
  const std::string body = batch->notes[0].body.value_or("");
  // Without a file name, the placeholder is called "attachment" with an extension taken from the
  // type, here png for image/png. A blank line separates the list from the note's text.
  EXPECT_TRUE(body.starts_with("x\n\n[attachment: attachment.png]\n")) << body.substr(0, 80);
  EXPECT_TRUE(body.ends_with("[attachment: attachment.png]\n[904 more attachments]\n"))
      << body.substr(body.size() - 80);
}

}  // namespace
}  // namespace plim::exchange::test
