// The streaming segment reader against the JSON tree read the long way (note_state_from_json on
// each note): the same segments accepted with the same states, the same shapes refused.
#include "sync/segment.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/segment_reader.hpp"

namespace plim::sync {
namespace {

using nlohmann::json;

// The device id that the segments carry in their header and that both readers are told to expect.
// It must stay the same on both sides: a segment naming another device, such as "ff" in the table
// below, is refused whole.
constexpr char kDevice[] = "0123456789abcdef0123456789abcdef";

// The segment from the tree: the header checked member by member, each note through
// note_state_from_json.
std::optional<Segment> read_the_long_way(const std::string& text, std::int64_t seq) {
  // With exceptions off, malformed text gives a discarded value, which is not an object. Cut text
  // and text with something after the closing brace are therefore refused by the next check
  // instead of throwing.
  const auto j = json::parse(text, nullptr, false);
  // is_object has to come first, since value() throws on anything else. A missing member falls
  // back to null, which equals none of the expected values. JSON numbers compare by value, so a
  // format of 1.0 passes as 1.
  if (!j.is_object() || j.value("format", json()) != 1 || j.value("device", json()) != kDevice ||
      j.value("seq", json()) != seq || !j.contains("full") || !j["full"].is_boolean() ||
      !j.contains("notes") || !j["notes"].is_array()) {
    return std::nullopt;
  }
  Segment s{kDevice, seq, j["full"].get<bool>(), {}};
  for (const auto& n : j["notes"]) {
    auto state = note_state_from_json(n);
    // One bad note refuses the whole segment, so no caller sees part of it.
    if (!state) return std::nullopt;
    s.notes.push_back(std::move(*state));
  }
  return s;
}

// Builds one version of a note. A deletion gets only its vector and flag; extra goes in last, so a
// case can add members or overwrite good ones, as {"deleted", 0} does.
json version(json vector, bool deleted, json extra = json::object()) {
  json v = {{"vector", std::move(vector)}, {"deleted", deleted}};
  if (!deleted) {
    // The quote, the line break and the non-ASCII letters make the readers handle escapes and
    // multi-byte text in each live version that keeps these defaults.
    v.update({{"title", "Tïtle \"q\""},
              {"body", "line\nnext ✓"},
              {"tags", {"a", "b c"}},
              {"pinned", true},
              {"created_at", 1},
              {"updated_at", 2}});
  }
  v.update(extra);
  return v;
}

// Builds the earlier text a version started from. Its vector must be covered by that of its
// version: {"x": 1} fits under {"x": 2, "y": 1}, while {"y": 1} under {"x": 1} is refused.
json base(json vector, json extra = json::object()) {
  json b = {{"vector", std::move(vector)},
            {"title", "before"},
            {"body", "line\n"},
            {"tags", {"b c", "a"}},
            {"pinned", false}};
  b.update(extra);
  return b;
}

// The seq of 7 matches the number the test passes to both readers, so a case fails on its header
// only when extra replaces a member.
json segment(json notes, json extra = json::object()) {
  json s = {{"format", 1}, {"device", kDevice}, {"seq", 7}, {"full", false}, {"notes", notes}};
  s.update(extra);
  return s;
}

// The note's vector must cover that of each version. The default {"x": 2, "y": 1} covers {"x": 1,
// "y": 1} but not {"q": 1}, which counts a device the note has not seen.
json note(json versions, json vector = {{"x", 2}, {"y", 1}}) {
  return {{"id", "n1"}, {"vector", std::move(vector)}, {"versions", std::move(versions)}};
}

TEST(SegmentReader, AgreesWithTheTree) {
  const json one = note({version({{"x", 2}, {"y", 1}}, false)});
  // Three versions under the default vector, with the deletion in the middle, so a reader that
  // carried the deleted flag or content over from one version to the next would differ from the
  // tree.
  const json conflict =
      note({version({{"x", 2}}, false), version({{"x", 1}, {"y", 1}}, true),
            version({{"y", 1}}, false, {{"title", "other"}, {"tags", json::array()}})});
  // Each refused case breaks one thing in an otherwise good segment, so the refusal can be traced
  // to that rule.
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"one note", segment({one}).dump(), true},
      {"no notes, full", segment(json::array(), {{"full", true}}).dump(), true},
      {"conflict with a deletion", segment({conflict, one}).dump(), true},
      {"deleted version ignores bad content",
       segment({note({version({{"x", 1}}, true, {{"title", 5}, {"tags", {1}}})})}).dump(), true},
      {"unknown members at every level skipped",
       segment(
           {note({version({{"x", 1}}, false, {{"more", json::parse(R"({"d": [1, [2], {}]})")}})})},
           {{"extra", json::parse(R"({"a": [1, 2, {"b": null}]})")}})
           .dump(),
       true},
      {"zero counts dropped",
       segment({note({version({{"x", 0}}, true)}, {{"x", 1}, {"z", 0}})}).dump(), true},
      {"float format 1.0", segment({one}, {{"format", 1.0}}).dump(), true},
      {"wrong format", segment({one}, {{"format", 2}}).dump(), false},
      {"other device", segment({one}, {{"device", "ff"}}).dump(), false},
      {"other seq", segment({one}, {{"seq", 8}}).dump(), false},
      {"full not boolean", segment({one}, {{"full", 1}}).dump(), false},
      {"notes not an array", segment({{"a", 1}}).dump(), false},
      {"note not an object", segment({1}).dump(), false},
      {"note without id",
       segment({{{"vector", json::object()}, {"versions", {version({}, true)}}}}).dump(), false},
      {"no versions", segment({note(json::array())}).dump(), false},
      {"version not covered", segment({note({version({{"q", 1}}, true)})}).dump(), false},
      {"negative count", segment({note({version({{"x", -1}}, true)})}).dump(), false},
      {"float count", segment({note({version({{"x", 1.5}}, true)})}).dump(), false},
      {"deleted not boolean",
       segment({note({version({{"x", 1}}, false, {{"deleted", 0}})})}).dump(), false},
      {"title not text", segment({note({version({{"x", 1}}, false, {{"title", {1}}})})}).dump(),
       false},
      {"tag not text", segment({note({version({{"x", 1}}, false, {{"tags", {"a", 1}}})})}).dump(),
       false},
      {"missing pinned",
       [&] {
         // The extra argument can add or replace members but not remove one, so the member is
         // erased from a finished version.
         json v = version({{"x", 1}}, false);
         v.erase("pinned");
         return segment({note({v})}).dump();
       }(),
       false},
      {"a version with its base",
       segment({note({version({{"x", 2}, {"y", 1}}, false, {{"base", base({{"x", 1}})}})})}).dump(),
       true},
      {"a base's unknown members skipped",
       segment({note({version({{"x", 1}}, false,
                              {{"base", base({{"x", 1}}, {{"more", {{"a", {1}}}}})}})})})
           .dump(),
       true},
      {"a deletion's base ignored",
       segment({note({version({{"x", 1}}, true, {{"base", 5}})})}).dump(), true},
      {"base not an object", segment({note({version({{"x", 1}}, false, {{"base", 5}})})}).dump(),
       false},
      {"base not seen by its version",
       segment({note({version({{"x", 1}}, false, {{"base", base({{"y", 1}})}})})}).dump(), false},
      {"base without a body",
       segment({note({version({{"x", 1}}, false, {{"base", [] {
                                 // Erased from a finished base for the same reason: update cannot
                                 // take a member away.
                                 json b = base({{"x", 1}});
                                 b.erase("body");
                                 return b;
                               }()}})})})
           .dump(),
       false},
      {"base tag not text",
       segment({note({version({{"x", 1}}, false, {{"base", base({{"x", 1}}, {{"tags", {1}}})}})})})
           .dump(),
       false},
      {"not an object", "[1, 2]", false},
      {"truncated", segment({one}).dump().substr(0, 60), false},
      {"trailing text", segment({one}).dump() + " {}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fast = read_segment_json(c.text, kDevice, 7);
    const auto slow = read_the_long_way(c.text, 7);
    // Each reader is held to the expected answer on its own; comparing them only with each other
    // would pass when both are wrong in the same way.
    EXPECT_EQ(fast.has_value(), c.accepted);
    EXPECT_EQ(slow.has_value(), c.accepted);
    // The checks above do not stop the test, so both results must be present before they are
    // dereferenced.
    if (fast && slow) {
      EXPECT_EQ(fast->full, slow->full);
      EXPECT_EQ(fast->notes, slow->notes);
    }
  }
}

TEST(SegmentReader, ReadsWhatIsWritten) {
  Segment s{kDevice, 3, true, {}};
  for (int i = 0; i < 50; ++i) {
    // Counts start at 1 because a zero count is dropped in reading, and the note would not come
    // back equal.
    NoteState n{"id" + std::to_string(i), {{"x", i + 1}}, {}};
    Content c{"t" + std::to_string(i),
              std::string(static_cast<std::size_t>(i), 'b'),
              {"t"},
              i % 2 == 0,
              i,
              i + 1};
    std::optional<Base> b;
    // The base is one step behind its version: note 3 has {"x": 4} and a base at {"x": 3}.
    // Multiples of 5 are deletions and get no base, which also keeps out note 0, whose base count
    // would be zero.
    if (i % 3 == 0 && i % 5 != 0) b = Base{{{"x", i}}, "before", "b\n", {"t", "u"}, true};
    // Deletions get empty content because reading ignores what a deletion carries, so anything set
    // here would be lost and the comparison would fail.
    n.versions.push_back(Version{n.vector, i % 5 == 0, i % 5 == 0 ? Content{} : c, b});
    s.notes.push_back(std::move(n));
  }
  // The same segment goes through once without a key and once with one; the key given for decoding
  // must be the one used for encoding.
  for (const bool sealed : {false, true}) {
    Key key{};
    key[0] = 7;
    // The device and the sequence number 3 must repeat those of the segment built above, since the
    // reader checks them against the header.
    const auto back = decode_segment(encode_segment(s, sealed ? &key : nullptr),
                                     sealed ? &key : nullptr, kDevice, 3);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->notes, s.notes);
    EXPECT_TRUE(back->full);
  }
}

}  // namespace
}  // namespace plim::sync
