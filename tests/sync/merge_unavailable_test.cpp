// Sync where libgit2 cannot be loaded: edits that would merge are kept whole as conflict copies.
// Built with text_merge.cpp told to load a library that does not exist.
#include <gtest/gtest.h>

#include "sync/merge.hpp"
#include "sync/text_merge.hpp"

namespace plim::sync {
namespace {

TEST(MergeUnavailable, EditsApartBecomeConflictCopies) {
  const Base base{{{"a", 1}}, "T", "l1\nl2\nl3\n", {}, false};
  const auto version = [&](const char* device, const char* body, std::int64_t at) {
    Vector v{{"a", 1}};
    v[device] += 1;
    return NoteState{"n1", v, {Version{v, false, Content{"T", body, {}, false, 10, at}, base}}};
  };
  const NoteState s =
      merge(version("a", "A\nl2\nl3\n", 20), version("b", "l1\nl2\nB\n", 30)).state;
  const Resolved r = resolve(s);
  EXPECT_FALSE(r.merged);
  ASSERT_TRUE(r.content);
  EXPECT_EQ(r.content->body, "l1\nl2\nB\n");
  const auto copies = conflict_copies(s, r);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].versions.at(0).content.body, "A\nl2\nl3\n");
}

TEST(MergeUnavailable, OneSidedChangesNeedNoLibrary) {
  EXPECT_EQ(merge_lines("base", "base", "theirs"), "theirs");
  EXPECT_EQ(merge_lines("base", "ours", "base"), "ours");
  EXPECT_EQ(merge_lines("base", "same", "same"), "same");
  EXPECT_EQ(merge_lines("a\nb\nc\n", "A\nb\nc\n", "a\nb\nC\n"), std::nullopt);
}

}  // namespace
}  // namespace plim::sync
