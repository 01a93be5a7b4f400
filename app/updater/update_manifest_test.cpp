/*
 * Checks what offered_update makes of whole manifest texts: a newer version, one that isn't newer,
 * and malformed input with its exact error line. The two text helpers, address_file_name and
 * one_line, are tested directly. Most manifests come from one builder, whose output length the
 * expected error columns depend on.
 */
#include "app/updater/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace montaro::updater {
namespace {

// The version is pasted in unescaped, so a caller can pass a JSON escape. The rest lands after the
// platforms object and before the closing brace, so it has to begin with a comma.
std::string manifest_text(const std::string& version, const std::string& rest = "") {
  return R"({"version":")" + version +
         R"(","notes":"Faster.","pub_date":"2026-12-01T10:00:00Z",)"
         R"("platforms":{"windows-x86_64":{"url":"https://h/w.zip","signature":"c2ln"},)"
         R"("linux-x86_64":{"url":"https://h/l.tar.zst","signature":"bGlu"}})" +
         rest + "}";
}

TEST(OfferedUpdate, ANewerVersionIsOfferedWithThisPlatformsRelease) {
  auto found = offered_update(manifest_text("0.4.9"), "0.4.8");
  ASSERT_TRUE(found) << found.error().full_text();
  ASSERT_TRUE(found->has_value());
  // The first star opens the Result and the second the optional inside it.
  const FoundUpdate& update = **found;
  EXPECT_EQ(update.version, "0.4.9");
  EXPECT_EQ(update.current, "0.4.8");
  EXPECT_EQ(update.notes, "Faster.");
  EXPECT_EQ(update.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(update.url, "https://h/l.tar.zst");
  EXPECT_EQ(update.signature, "bGlu");
}

// The notes are left out here too, which must read as none and not as a missing field.
TEST(OfferedUpdate, TheTopLevelReleaseServesWithoutPlatforms) {
  auto found = offered_update(
      R"({"version":"1.0.0","pub_date":"x","url":"https://h/a","signature":"cw=="})", "0.4.8");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->url, "https://h/a");
  EXPECT_EQ((*found)->notes, std::nullopt);
}

TEST(OfferedUpdate, AnEqualOrOlderVersionIsNoUpdate) {
  // In semantic versioning a pre-release such as 0.4.8-rc.1 sorts below 0.4.8, and build metadata
  // such as "+other" doesn't count in the order, so neither is newer.
  for (const char* version : {"0.4.8", "0.4.7", "0.4.8-rc.1", "0.4.8+other"}) {
    auto found = offered_update(manifest_text(version), "0.4.8");
    ASSERT_TRUE(found) << version << ": " << found.error().full_text();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

// One bad manifest and the complete error text expected for it; the name becomes the test's
// suffix.
struct Refused {
  const char* name;
  std::string text;
  std::string error;
};

class ManifestRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ManifestRefused, FailsWithOneLine) {
  auto found = offered_update(GetParam().text, "0.4.8");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().full_text(), GetParam().error);
  EXPECT_EQ(found.error().full_text().find('\n'), std::string::npos);
}

// Columns count from 1. The built text for 0.4.9 is 211 characters long, so in TrailingText the
// space is column 212 and the stray brace 213. In VersionTwice the added text starts at column 211
// and its key's closing quote is at 220. Changing manifest_text moves both numbers. The doubled
// backslash in VersionWithANewLine reaches the parser as a JSON newline escape, which the error
// then shows as a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestRefused,
    ::testing::Values(
        Refused{"Html", "<html><body>Not here</body></html>",
                "The update manifest doesn't read: expected value at line 1 column 1"},
        Refused{"BadVersion", manifest_text("0.5"),
                "The update manifest's version \"0.5\" is not a semantic version."},
        Refused{"VersionWithANewLine", manifest_text("1.0.0\\nx"),
                "The update manifest's version \"1.0.0 x\" is not a semantic version."},
        Refused{"NoVersion", R"({"url":"https://h/a","signature":"s"})",
                "The update manifest doesn't read: missing field `version` at line 1 column 37"},
        Refused{"VersionTwice", manifest_text("0.4.9", R"(,"version":"9.0.0")"),
                "The update manifest doesn't read: duplicate field `version` at line 1 column 220"},
        Refused{
            "NoReleaseForThisPlatform",
            R"({"version":"0.4.9","pub_date":"d","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
            "The update manifest has no release for linux-x86_64."},
        Refused{"NoSignature", R"({"version":"0.4.9","pub_date":"d","url":"https://h/a"})",
                "The update manifest has no release for linux-x86_64."},
        Refused{"NoDate", R"({"version":"0.4.9","url":"https://h/a","signature":"s"})",
                "The update manifest doesn't read: missing field `pub_date` at line 1 column 55"},
        Refused{"TrailingText", manifest_text("0.4.9") + " {}",
                "The update manifest doesn't read: trailing characters at line 1 column 213"}),
    [](const ::testing::TestParamInfo<Refused>& entry) { return std::string(entry.param.name); });

TEST(AddressFileName, IsThePathsLastSegmentDecoded) {
  // The slash in "?token=a/b" must not move the last segment, and the one in "?x=/m.tar.gz" must
  // not count as a path. The last entry has no "://" at all.
  struct Case {
    const char* url;
    std::optional<std::string> name;
  } cases[] = {
      {"https://h/montaro-0.5.0-linux-x86_64.tar.gz", "montaro-0.5.0-linux-x86_64.tar.gz"},
      {"https://h:8443/releases/0.5.0/m.tar.gz?token=a/b#x", "m.tar.gz"},
      {"https://h/a%20b.tar.gz", "a b.tar.gz"},
      {"https://h/releases/", std::nullopt},
      {"https://h", std::nullopt},
      {"https://h?x=/m.tar.gz", std::nullopt},
      {"https://h/bad%zz", std::nullopt},
      {"m.tar.gz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(address_file_name(c.url), c.name);
  }
}

TEST(OneLine, CutsLongTextAtACharacterAndBlanksControls) {
  EXPECT_EQ(one_line("a\tb\r\nc"), "a b  c");
  // The two-byte character sits at bytes 199 and 200, across the 200-byte limit, so it has to go
  // as a whole.
  const std::string long_text = std::string(199, 'x') + "\xc3\xa9" + "tail";
  EXPECT_EQ(one_line(long_text), std::string(199, 'x') + "...");
}

}  // namespace
}  // namespace montaro::updater
