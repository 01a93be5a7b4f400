/*
 * Tests the two decisions of an offload check, one against real files in a temporary directory and
 * one against hand-written answers. The first test uses a catalog where the rejected entries each
 * break a rule for candidates. The second runs one candidate list through a table of answer maps
 * and compares whole vectors, so a confirmation at the wrong index fails too.
 */
#include "app/storage/offload_candidates.hpp"

#include <gtest/gtest.h>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

// An empty `sha256` makes an entry without a digest; the third field is the same throughout, so no
// expectation can hang on it.
shares::CatalogItem entry(const std::string& path, std::uint64_t size, std::string sha256 = "ab") {
  return {path, size, std::string(64, 'b'), 0, std::move(sha256)};
}

TEST(CatalogCandidates, OnlyRegularFilesOfTheAnnouncedLengthAtSafePaths) {
  test::TempDir tmp;
  // The canonical form has no symbolic link in it, so the link made below is the one link under
  // test.
  const fs::path dest = fs::canonical(tmp.path());
  test::put_file(dest / "ok.mov", "12345");
  test::put_file(dest / "sub/ok.wav", "123");
  test::put_file(dest / "own.mov", "12");
  test::put_file(dest / "long.mov", "123456");
  test::put_file(dest / "nosha.mov", "1");
  test::put_file(dest / "target.mov", "1234");
  // The link leads to a 4-byte file and its entry says 4, so a length check that followed links
  // would let it through.
  fs::create_symlink(dest / "target.mov", dest / "link.mov");
  fs::create_directories(dest / "folder.mov");
  const std::vector<shares::CatalogItem> catalog{
      entry("ok.mov", 5),      entry("sub/ok.wav", 3),    entry("own.mov", 2),
      entry("long.mov", 5),    entry("nosha.mov", 1, ""), entry("link.mov", 4),
      entry("folder.mov", 0),  entry("missing.mov", 1),   entry("../target.mov", 4),
      entry("/etc/passwd", 1),
  };
  const auto paths = [](const std::vector<OffloadCandidate>& found) {
    std::vector<std::string> out;
    for (const OffloadCandidate& c : found) out.push_back(c.path);
    return out;
  };
  const std::vector<OffloadCandidate> all =
      catalog_candidates("share:7:1", dest, catalog, {"own.mov"}, std::nullopt);
  EXPECT_EQ(paths(all), (std::vector<std::string>{"ok.mov", "sub/ok.wav"}));
  EXPECT_EQ(all[1], (OffloadCandidate{"share:7:1", "sub/ok.wav", "ab", 3, dest / "sub/ok.wav"}));

  // The pair for share:7:2 names a path that exists in share:7:1, so matching by path alone would
  // wrongly add ok.mov.
  const std::set<AskedFile> chosen{{"share:7:1", "sub/ok.wav"}, {"share:7:2", "ok.mov"}};
  EXPECT_EQ(paths(catalog_candidates("share:7:1", dest, catalog, {}, chosen)),
            (std::vector<std::string>{"sub/ok.wav"}));
  // An empty set chooses nothing, whereas `std::nullopt` above left every entry open.
  EXPECT_TRUE(catalog_candidates("share:7:1", dest, catalog, {}, std::set<AskedFile>{}).empty());
}

TEST(ConfirmedCandidates, OnlyTheDeviceTheShareIdNamesConfirmsItsFiles) {
  const std::vector<OffloadCandidate> candidates{
      {"share:7:1", "a.mov", "aa", 1, "/d/a.mov"},
      {"share:7:1", "b.mov", "bb", 1, "/d/b.mov"},
      {"share:8:1", "c.mov", "cc", 1, "/e/c.mov"},
      {"share:9:1", "d.mov", "dd", 1, "/f/d.mov"},
      {"share:9:1", "twice.mov", "t1", 1, "/f/twice.mov"},
      {"share:9:1", "twice.mov", "t2", 1, "/f/twice.mov"},
      {"share:09:1", "e.mov", "ee", 1, "/g/e.mov"},
      {"share:x:1", "f.mov", "ff", 1, "/h/f.mov"},
  };
  // Seven pairs cover eight candidates, because both digests of twice.mov share one pair.
  const std::vector<AskedFile> all{{"share:7:1", "a.mov"},     {"share:7:1", "b.mov"},
                                   {"share:8:1", "c.mov"},     {"share:9:1", "d.mov"},
                                   {"share:9:1", "twice.mov"}, {"share:09:1", "e.mov"},
                                   {"share:x:1", "f.mov"}};
  // The vectors follow candidate order. "B.mov" leaves b.mov at index 1 unconfirmed, so paths are
  // compared with their case.
  struct Case {
    const char* what;
    std::map<std::string, ReadAnswer> answers;
    std::vector<bool> confirmed;
  } cases[] = {
      {"no answer", {}, std::vector<bool>(8, false)},
      {"each sharer its own",
       {{"7", {"Seven", {{"share:7:1", "a.mov"}, {"share:7:1", "B.mov"}}}},
        {"9", {"Nine", {{"share:9:1", "d.mov"}}}}},
       {true, false, false, true, false, false, false, false}},
      // Device 8 may be what the service recorded as the writer of any share; it speaks only for
      // share:8:…, and a path asked under two digests stays whoever confirms it.
      {"another device confirming everything",
       {{"8", {"Eight", all}}},
       {false, false, true, false, false, false, false, false}},
      {"the sharer confirming everything",
       {{"9", {"Nine", all}}},
       {false, false, false, true, false, false, false, false}},
      {"ids not in the written form",
       {{"09", {"Nine", all}}, {"x", {"X", all}}},
       std::vector<bool>(8, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(confirmed_candidates(candidates, c.answers), c.confirmed);
  }
}

}  // namespace
}  // namespace montaro::storage
