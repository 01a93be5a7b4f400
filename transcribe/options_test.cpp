/*
 * Holds the lookup and parsing rules to small argument lists and to tables of text against the
 * expected number. The tables sit on both sides of the 64-bit limits, and an expected nullopt
 * means the text is refused whole, not read up to its first bad character. A failing row prints
 * its text.
 */
#include "transcribe/options.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace montaro::transcribe {
namespace {

TEST(Options, FirstOccurrenceWinsAndTheValueIsTheNextArgumentWhateverItIs) {
  // --model takes the first --input as its value, and the later --model is ignored. The search for
  // --input doesn't know that this argument already served as a value, so it stops there too and
  // answers the second --input.
  const Arguments args{"prog",  "--model", "--input", "--input",
                       "a.mp4", "--model", "second",  "--language"};
  EXPECT_EQ(option_value(args, "--model"), "--input");
  EXPECT_EQ(option_value(args, "--input"), "--input");  // its first occurrence is the model's value
  EXPECT_EQ(option_value(args, "--language"), std::nullopt);  // last argument: no value
  EXPECT_EQ(option_value(args, "--vad"), std::nullopt);
  EXPECT_TRUE(has_argument(args, "--language"));
}

TEST(Options, TheProgramPathIsSearchedToo) {
  // The option stands where the program path normally does, so a search from index 1 would find
  // nothing.
  const Arguments args{"--start-ms", "5"};
  EXPECT_EQ(signed_option(args, "--start-ms"), 5);
}

TEST(Options, SignedNumbers) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"+12", 12},
      {"-12", -12},
      {"007", 7},
      {"9223372036854775807", max},
      {"-9223372036854775808", min},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"1.5", std::nullopt},
      {"--12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed(c.text), c.value) << c.text;
}

TEST(Options, UnsignedNumbers) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"128", 128},
      {"+64", 64},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace montaro::transcribe
