/*
 * Checks the naming rules with tables of inputs and expected results, one table for reading a kind
 * from a name and one for building stems. Single checks after each table cover bare extensions and
 * clash numbers at their limits.
 */
#include "app/checkout/versions/version_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace montaro::checkout {
namespace {

TEST(VersionNames, TheExtensionAloneDecidesTheKind) {
  using K = VersionFileKind;
  // Names are std::string so that raw bytes such as \xff can be put in. ".x.drp" has a kind where
  // ".drp" has none, because its last dot is not its first character.
  const struct {
    std::string name;
    K kind;
  } cases[] = {
      {"Promo v4 (Editor 2).drp", K::drp},
      {"Promo v4 (Editor 2).DRP", K::drp},
      {"Cut v1 (Ann).montaro-resolve", K::folder},
      {"Cut v1 (Ann).Montaro-Resolve", K::folder},
      {"a.b.drp", K::drp},
      {".x.drp", K::drp},
      {"Cut.drp.bak", K::none},
      {"Cut.partial", K::none},
      {".montaro-sending-0123456789ab.partial", K::none},
      {".drp", K::none},  // its only dot is its first character
      {"..", K::none},
      {".", K::none},
      {"drp", K::none},
      {"Cut.", K::none},
      {"Cut.dr", K::none},
      {std::string("Cut\xff.drp"), K::none},  // not text
      {"Caf\xc3\xa9.drp", K::drp},
      {"Cut.\xc4\xb0rp", K::none},  // no Unicode folding of the extension
  };
  for (const auto& c : cases) EXPECT_EQ(version_file_kind(c.name), c.kind) << c.name;
  EXPECT_EQ(extension_kind("drp"), K::drp);
  EXPECT_EQ(extension_kind("MONTARO-RESOLVE"), K::folder);
  EXPECT_EQ(extension_kind(""), K::none);
  // The whole extension must match; one that merely begins with "drp" has no kind.
  EXPECT_EQ(extension_kind("drp/x"), K::none);
}

TEST(VersionNames, StemsAreSafeFileNamesAndClashesCountFromTwo) {
  // In "A/B: C?" the slash, colon and question mark each become a dash, and the leading spaces of
  // "  Promo" go. An empty person still leaves the brackets.
  const struct {
    const char* project;
    std::uint64_t number;
    const char* person;
    const char* stem;
  } cases[] = {
      {"Promo", 4, "Editor 2", "Promo v4 (Editor 2)"},
      {"A/B: C?", 1, "Ann", "A-B- C- v1 (Ann)"},
      {"Promo", 1, "", "Promo v1 ()"},
      {"  Promo", 18446744073709551615u, "Bob", "Promo v18446744073709551615 (Bob)"},
      // Cut to 80 characters: the number and the person may go.
      {"A very long project name that goes on and on and on past the length a name may have", 12,
       "Ann", "A very long project name that goes on and on and on past the length a name may h"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_stem(c.project, c.number, c.person), c.stem);

  EXPECT_EQ(version_file_name("Promo v4 (Editor 2)", "drp", 0), "Promo v4 (Editor 2).drp");
  EXPECT_EQ(version_file_name("Promo v4 (Editor 2)", "drp", 1), "Promo v4 (Editor 2).drp");
  // Clash 2 is the first to show, so 0 and 1 above give the same plain name.
  EXPECT_EQ(version_file_name("Promo v4 (Editor 2)", "drp", 2), "Promo v4 (Editor 2) (2).drp");
  EXPECT_EQ(
      version_file_name("P v1 (A)", "montaro-resolve", std::numeric_limits<std::uint32_t>::max()),
      "P v1 (A) (4294967295).montaro-resolve");
}

}  // namespace
}  // namespace montaro::checkout
