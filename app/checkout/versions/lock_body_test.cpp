/*
 * Pins the JSON form of a lock body in both directions. Writing is compared with a stored text
 * file and then read back to the same value. Reading is driven by a table: refused bodies must
 * give a default LockBody, and the accepted ones at its end must give their exact fields.
 */
#include "app/checkout/versions/lock_body.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.hpp"

namespace montaro::checkout {
namespace {

// The time is a fixed number, so the written text is the same on every run and can be compared
// with a file.
LockBody ann(std::optional<std::string> version, std::optional<std::string> returning) {
  return LockBody{"ann@example.com", "Ann's PC", 1'800'000'000'000, std::move(version),
                  std::move(returning)};
}

// A fresh lock, then one whose version is on its way back, one line each.
TEST(LockBody, WrittenCompactWithItsKeysInOrder) {
  const std::string pack = "Ep 12 v3 (Ann).montaro-resolve";
  const std::string written = write_lock_body(ann(std::nullopt, std::nullopt)) + "\n" +
                              write_lock_body(ann(pack, pack)) + "\n";
  EXPECT_EQ(written, test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) /
                                     "app/checkout/versions/testdata/lock_bodies.txt"));
  EXPECT_EQ(read_lock_body(write_lock_body(ann(pack, pack))), ann(pack, pack));
  // The fresh body holds a null "version" and no "returning" key; both must read back as none.
  EXPECT_EQ(read_lock_body(write_lock_body(ann(std::nullopt, std::nullopt))),
            ann(std::nullopt, std::nullopt));
}

TEST(LockBody, ABodyThatDoesNotReadStillStandsForALock) {
  const LockBody unreadable{};
  // The array form lists the five values in the record's order, and its length must match: four or
  // six values are refused. 9223372036854775808 is one above the largest std::int64_t, so that
  // body is refused as a whole.
  struct Case {
    const char* what;
    std::string body;
    LockBody read;
  } cases[] = {
      {"empty, as a sealed body that didn't open", "", unreadable},
      {"white space only", " \n\t", unreadable},
      {"not JSON", "e1:3:c2VhbGVk", unreadable},
      {"cut short", R"({"email":"ann@example.com","deviceName":"Ann's PC","sinceMs":18)",
       unreadable},
      {"something after the value",
       R"({"email":"ann@example.com","deviceName":"Ann's PC","sinceMs":1,"version":null} x)",
       unreadable},
      {"a key twice", R"({"email":"a@x","email":"b@x","deviceName":"","sinceMs":1})", unreadable},
      {"an unknown key twice", R"({"email":"a@x","deviceName":"","sinceMs":1,"z":1,"z":2})",
       unreadable},
      {"without its time", R"({"email":"ann@example.com","deviceName":"Ann's PC"})", unreadable},
      {"its time as a fraction", R"({"email":"a@x","deviceName":"","sinceMs":1.5})", unreadable},
      {"its time past 64 bits", R"({"email":"a@x","deviceName":"","sinceMs":9223372036854775808})",
       unreadable},
      {"a version that is a number", R"({"email":"a@x","deviceName":"","sinceMs":1,"version":3})",
       unreadable},
      {"an e-mail address that is null", R"({"email":null,"deviceName":"","sinceMs":1})",
       unreadable},
      {"an array with a number for the name", R"(["a@x",7,1,null,null])", unreadable},
      {"an array with the time as text", R"(["a@x","PC","1",null,null])", unreadable},
      {"an array one value short", R"(["a@x","PC",1,null])", unreadable},
      {"an array one value long", R"(["a@x","PC",1,null,null,null])", unreadable},
      {"an array that is no record", "[]", unreadable},
      {"a text", R"("lock")", unreadable},
      {"an extra key reads normally",
       R"({"email":"a@x","deviceName":"PC","sinceMs":-5,"version":"v.drp","note":{"x":[1]}})",
       LockBody{"a@x", "PC", -5, "v.drp", std::nullopt}},
      {"the array form reads too", R"(["a@x","PC",7,"v.drp","v.drp"])",
       LockBody{"a@x", "PC", 7, "v.drp", "v.drp"}},
      {"a version left out counts as none", R"({"sinceMs":2,"deviceName":"PC","email":"a@x"})",
       LockBody{"a@x", "PC", 2, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    // Compares the whole struct, so a refused body that kept some of its fields, such as the first
    // of two e-mail addresses, fails as well.
    EXPECT_EQ(read_lock_body(c.body), c.read) << c.what;
  }
}

}  // namespace
}  // namespace montaro::checkout
