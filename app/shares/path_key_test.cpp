/*
 * Checks keys against literal results, including a drive root that shrinks to "c:", a path of
 * slashes only that becomes empty, and lower-casing beyond ASCII.
 */
#include "app/shares/path_key.hpp"

#include <gtest/gtest.h>

namespace montaro::shares {
namespace {

TEST(PathKey, SpellingsOfOnePlaceShareAKey) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"C:/Media/Shoot/", "c:\\media\\shoot"},
      {"C:\\", "c:"},
      {"///", ""},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // É and é
      {"/home/ann/Footage", "\\home\\ann\\footage"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_key(c.path), c.key) << c.path;
}

}  // namespace
}  // namespace montaro::shares
