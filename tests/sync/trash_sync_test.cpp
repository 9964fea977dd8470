// A note in the Trash and the other devices' changes: an edit made elsewhere brings it back.
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

TEST(TrashSync, AnEditElsewhereBringsTheNoteBackOutOfTheTrash) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  const auto edited = note_with(a, "Groceries", "milk");
  const auto untouched = note_with(a, "Plans", "travel");
  round_ok(a, tmp / "shared");
  round_ok(b, tmp / "shared");
  ASSERT_EQ(notes_by_id(b), notes_by_id(a));

  ASSERT_TRUE(b.trash_note(edited, 1).value());
  ASSERT_TRUE(b.trash_note(untouched, 1).value());
  ASSERT_TRUE(a.update(edited, "Groceries", "milk, eggs", false));
  round_ok(b, tmp / "shared");
  round_ok(a, tmp / "shared");
  round_ok(b, tmp / "shared");

  auto back = b.get(edited).value();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->body, "milk, eggs");
  EXPECT_EQ(back->trashed_at, std::nullopt);
  EXPECT_EQ(b.search("eggs")->size(), 1u);
  // A note nobody changed elsewhere stays in the Trash.
  auto trash = b.list_trash().value();
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0].id, untouched);
}

}  // namespace
}  // namespace plim::sync::test
