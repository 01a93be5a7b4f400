#include "app/storage/offload_candidates.hpp"

#include <gtest/gtest.h>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

shares::CatalogItem entry(const std::string& path, std::uint64_t size, std::string sha256 = "ab") {
  return {path, size, std::string(64, 'b'), 0, std::move(sha256)};
}

TEST(CatalogCandidates, OnlyRegularFilesOfTheAnnouncedLengthAtSafePaths) {
  test::TempDir tmp;
  const fs::path dest = fs::canonical(tmp.path());
  test::put_file(dest / "ok.mov", "12345");
  test::put_file(dest / "sub/ok.wav", "123");
  test::put_file(dest / "own.mov", "12");
  test::put_file(dest / "long.mov", "123456");
  test::put_file(dest / "nosha.mov", "1");
  test::put_file(dest / "target.mov", "1234");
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

  const std::set<AskedFile> chosen{{"share:7:1", "sub/ok.wav"}, {"share:7:2", "ok.mov"}};
  EXPECT_EQ(paths(catalog_candidates("share:7:1", dest, catalog, {}, chosen)),
            (std::vector<std::string>{"sub/ok.wav"}));
  EXPECT_TRUE(catalog_candidates("share:7:1", dest, catalog, {}, std::set<AskedFile>{}).empty());
}

TEST(ConfirmedCandidates, OnlyTheRecordedWriterOfAShareConfirmsItsFiles) {
  const std::vector<OffloadCandidate> candidates{
      {"share:7:1", "a.mov", "aa", 1, "/d/a.mov"},
      {"share:7:1", "b.mov", "bb", 1, "/d/b.mov"},
      {"share:8:1", "c.mov", "cc", 1, "/e/c.mov"},
      {"share:9:1", "d.mov", "dd", 1, "/f/d.mov"},
  };
  // share:9:1 names device 9 but the service recorded device 8 as its writer.
  const std::map<std::string, server::DeviceId> writers{{"share:7:1", server::DeviceId(7)},
                                                        {"share:8:1", server::DeviceId(8)},
                                                        {"share:9:1", server::DeviceId(8)}};
  const std::map<std::string, ReadAnswer> answers{
      {"7", {"Seven", {{"share:7:1", "a.mov"}, {"share:8:1", "c.mov"}, {"share:7:1", "B.mov"}}}},
      {"8", {"Eight", {{"share:9:1", "d.mov"}}}},
      {"9", {"Nine", {{"share:9:1", "d.mov"}, {"share:7:1", "b.mov"}}}},
  };
  EXPECT_EQ(confirmed_candidates(candidates, writers, answers),
            (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(confirmed_candidates(candidates, writers, {}), (std::vector<bool>(4, false)));
}

}  // namespace
}  // namespace montaro::storage
