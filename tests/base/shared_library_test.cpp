// SharedLibrary on real libraries: a symbol that is there, and the loader's text for what is not.
#include "base/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace plim::base {
namespace {

// Opens the C library by its Linux name, looks up strlen with its real function type and calls it
// through the result. The second test asks for a library and a symbol that do not exist, and
// expects error values whose text names what was missing.
TEST(SharedLibrary, CallsASymbolOfALoadedLibrary) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message;
  auto length = libc->symbol<decltype(&std::strlen)>("strlen");
  ASSERT_TRUE(length) << length.error().message;
  EXPECT_EQ((*length)("four"), 4u);
}

TEST(SharedLibrary, MissingLibraryOrSymbolIsAnErrorNamingIt) {
  auto missing = SharedLibrary::open("libplim-no-such-library.so.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("libplim-no-such-library.so.0"), std::string::npos)
      << missing.error().message;

  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message;
  // The type is only a placeholder, as the failed lookup leaves nothing to call.
  auto absent = libc->symbol<void (*)()>("plim_no_such_symbol");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("plim_no_such_symbol"), std::string::npos)
      << absent.error().message;
}

}  // namespace
}  // namespace plim::base
