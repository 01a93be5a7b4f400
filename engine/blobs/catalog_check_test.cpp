#include "engine/blobs/catalog_check.hpp"

#include <gtest/gtest.h>

namespace montaro::engine::blobs {
namespace {

const std::string h64 = std::string(64, 'a');

TEST(SafeRelativePath, AcceptsOrdinaryNamesAndRefusesEverythingElse) {
  for (std::string_view ok : {"a/b.txt", "Clips/Take 1.mov",
                              "r\xC3\xBC"
                              "ckblick/Ende.wav",
                              "COM10", "CONSOLE", ".hidden", "com\xC2\xB9x"})
    EXPECT_TRUE(safe_relative_path(ok)) << ok;
  for (std::string_view bad : {"",
                               "/a",
                               "a/",
                               "a//b",
                               "../a",
                               "a/..",
                               ".",
                               "name.",
                               "name ",
                               "a\\b",
                               "C:/x",
                               "C:\\x",
                               "\\\\server\\share\\x",
                               "//server/share",
                               "clip?.mov",
                               "con",
                               "Con.txt",
                               "AUX .log",
                               "LPT1",
                               "com\xC2\xB2",
                               "a\tb",
                               "x\x7f",
                               "x\xC2\x85",
                               "file.txt:stream"})
    EXPECT_FALSE(safe_relative_path(bad)) << bad;
}

TEST(ParseManifest, LineEndsBlankLinesAndCase) {
  std::string upper(64, 'A');
  auto crlf = parse_manifest(upper + "  a.txt\r\n" + h64 + "  b c.txt \r\n\r\n" + h64 + "  d\r\n");
  auto lf = parse_manifest(h64 + "  a.txt\n" + h64 + "  b c.txt \n\n" + h64 + "  d");
  ASSERT_TRUE(crlf.ok()) << crlf.error().full_text();
  ASSERT_TRUE(lf.ok());
  EXPECT_EQ(*crlf, *lf);
  EXPECT_EQ(crlf->at("a.txt"), h64);
  EXPECT_TRUE(crlf->contains("b c.txt "));
  EXPECT_TRUE(parse_manifest("").value().empty());
}

TEST(ParseManifest, ErrorsNameTheLine) {
  struct {
    std::string text;
    std::string error;
  } cases[] = {
      {h64 + "  a\n" + h64 + "  b\n\n" + h64 + "\tc\n",
       "manifest line 4 is malformed: \"" + h64 + "\\tc\""},
      {"   " + h64 + "  a\n", "manifest line 1 has a bad hash: \"   " + h64 + "  a\""},
      {"\xEF\xBB\xBF" + h64 + "  a\n",
       "manifest line 1 has a bad hash: \"\\u{feff}" + h64 + "  a\""},
      {h64 + " a\n", "manifest line 1 is malformed: \"" + h64 + " a\""},
      {std::string(63, 'a') + "  a\n",
       "manifest line 1 has a bad hash: \"" + std::string(63, 'a') + "  a\""},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full_text(), c.error);
  }
}

TEST(ParseManifest, TheLastLineForAPathWins) {
  std::string other(64, 'b');
  EXPECT_EQ(parse_manifest(h64 + "  a\n" + other + "  a\n").value().at("a"), other);
}

std::vector<CollectionMember> members(std::initializer_list<std::string> names) {
  std::vector<CollectionMember> out;
  for (const auto& n : names) out.push_back({n, blake3_of(n)});
  return out;
}

TEST(CheckShareCatalog, ChecksInOrder) {
  std::map<Hash, std::string> blobs;
  auto reader = [&](const Hash& h) -> base::Result<std::string> {
    auto it = blobs.find(h);
    if (it == blobs.end()) return base::fail("blob missing");
    return it->second;
  };
  EXPECT_EQ(check_share_catalog({}, reader).error().full_text(), "empty share");
  EXPECT_EQ(check_share_catalog(members({".montaro/catalog.json"}), reader).error().full_text(),
            "share has no manifest");
  EXPECT_EQ(check_share_catalog(
                members({".montaro/catalog.json", "a.txt", ".montaro/manifest.sha256"}), reader)
                .error()
                .full_text(),
            "not a Montaro share");

  auto m = members({".montaro/catalog.json", ".montaro/manifest.sha256", "a.txt", "x"});
  blobs[m[0].hash] =
      R"([{"path":"a.txt","size":1,"blake3":"b","modified_ms":2,"extra":1},{"path":"sub/..","size":0,"blake3":"c","modified_ms":0}])";
  blobs[m[1].hash] = h64 + "  a.txt\n";
  EXPECT_EQ(
      check_share_catalog(m, reader).error().full_text(),
      "the other PC lists a file with an unsafe name (\"sub/..\"), so nothing was downloaded");
  blobs[m[0].hash] = R"([{"path":"a.txt","size":1,"blake3":"b","modified_ms":2}])";
  auto ok = check_share_catalog(m, reader);
  ASSERT_TRUE(ok.ok()) << ok.error().full_text();
  EXPECT_EQ(ok->catalog.size(), 1u);
  EXPECT_EQ(ok->manifest.at("a.txt"), h64);
  EXPECT_EQ(ok->entries.size(), 4u);

  blobs[m[1].hash] = "\xff";
  EXPECT_EQ(check_share_catalog(m, reader).error().full_text(),
            "stream did not contain valid UTF-8");
  blobs[m[0].hash] = R"([{"path":"a.txt","size":1,"blake3":"b"}])";
  EXPECT_NE(check_share_catalog(m, reader).error().full_text().find("missing field `modified_ms`"),
            std::string::npos);
}

}  // namespace
}  // namespace montaro::engine::blobs
