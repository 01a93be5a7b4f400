// A moment as the dock's page hands it back: atMs required, file and streamStart null or absent.

#include <gtest/gtest.h>

#include "app/obs/flags.hpp"

namespace montaro::obs {
namespace {

TEST(MomentJson, ReadsTheDocksFormAndRefusesTheRest) {
  struct Case {
    const char* text;
    // Tells a refusal apart from a moment whose optional fields are empty.
    std::optional<Moment> moment;  // none: refused
  };
  // Unknown fields such as "other" are skipped, but a repeated atMs, a wrong type in an optional
  // field or text after the object refuses the whole moment. atMs takes whole numbers from 0 up to
  // 18446744073709551615, the largest 64-bit value.
  const Case cases[] = {
      {R"({"file":"/v/a.mkv","atMs":1200,"streamStart":null})", Moment{"/v/a.mkv", 1200, {}}},
      {R"({"atMs":5})", Moment{std::nullopt, 5, std::nullopt}},
      {R"({"atMs":5,"streamStart":1700000000000,"other":[1,{}]})",
       Moment{std::nullopt, 5, 1'700'000'000'000}},
      {R"({"atMs":18446744073709551615})", Moment{std::nullopt, UINT64_MAX, std::nullopt}},
      {R"({"file":"/v/a.mkv"})", std::nullopt},
      {R"({"atMs":-1})", std::nullopt},
      {R"({"atMs":1.5})", std::nullopt},
      {R"({"atMs":"5"})", std::nullopt},
      {R"({"atMs":null})", std::nullopt},
      {R"({"atMs":1,"atMs":2})", std::nullopt},
      {R"({"atMs":1,"file":3})", std::nullopt},
      {R"({"atMs":1,"streamStart":"x"})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"atMs":1} x)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = json::read_text<Moment>(c.text);
    // Ends the test on a mismatch, so below a successful read means that c.moment has a value.
    ASSERT_EQ(read.ok(), c.moment.has_value()) << (read ? "" : read.error().text());
    if (read) {
      EXPECT_EQ(*read, *c.moment);
    }
  }
  // Written out, a missing file is an explicit null rather than a left-out field; the reader takes
  // both.
  EXPECT_EQ(json::to_json(Moment{std::nullopt, 7, 9}), R"({"file":null,"atMs":7,"streamStart":9})");
}

}  // namespace
}  // namespace montaro::obs
