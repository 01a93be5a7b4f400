/*
 * Exercises the two steps that turn an offload ask into an answer: sorting the asked items by this
 * PC's own shares, then confirming those whose content is still what was published. No real file
 * is read. A map from path to digest plays the disk and is passed in as the CurrentSha256
 * callback, which also counts its reads. The tests can therefore check the confirmed list and also
 * that items ruled out earlier cause no hashing.
 */
#include "app/storage/offload_confirm.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace montaro::storage {
namespace {

using engine::blobs::FileEntry;
using server::DeviceId;

// Nothing here is hashed, so it matters only that the two digests differ.
const std::string k_sha_a = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string k_sha_b = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

// The cast to unsigned char is needed because std::toupper is undefined for negative char values;
// decimal digits pass through unchanged.
std::string upper_hex(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(OffloadConfirm, TakesOnlyItemsOfThisPcsOwnSharesOfTheWorkspace) {
  // Most entries break one part of the id rule. Share 5 is not in the own set, device 170 must not
  // match 17 as a prefix, "2:1" has text after the number, and the twenty-digit id doesn't fit a
  // signed 64-bit integer.
  const std::vector<AskItem> items = {
      {"share:17:2", "a.mov", k_sha_a, 1},  {"share:9:2", "b.mov", k_sha_a, 1},
      {"share:17:3", "c.mov", k_sha_a, 1},  {"share:17:2", "d.mov", k_sha_a, 1},
      {"share:17:5", "e.mov", k_sha_a, 1},  {"share:17:+3", "f.mov", k_sha_a, 1},
      {"share:17:x", "g.mov", k_sha_a, 1},  {"share:17:", "h.mov", k_sha_a, 1},
      {"share:170:2", "i.mov", k_sha_a, 1}, {"share:17:2:1", "j.mov", k_sha_a, 1},
      {"shares:17:2", "k.mov", k_sha_a, 1}, {"share:17:99999999999999999999", "l.mov", k_sha_a, 1},
  };
  const auto groups = own_share_items(items, DeviceId(17), {2, 3});
  ASSERT_EQ(groups.size(), 2u);
  std::vector<std::string> two, three;
  for (const auto& item : groups.at(2)) two.push_back(item.path);
  for (const auto& item : groups.at(3)) three.push_back(item.path);
  EXPECT_EQ(two, (std::vector<std::string>{"a.mov", "d.mov"}));
  // "+3" reads as the signed decimal 3, so f.mov joins c.mov in the same group.
  EXPECT_EQ(three, (std::vector<std::string>{"c.mov", "f.mov"}));
  EXPECT_TRUE(own_share_items(items, DeviceId(17), {}).empty());
}

// The files as they are now, by path; every read is counted.
struct Disk {
  std::map<std::string, std::string> sha;
  std::map<std::string, int> reads;
  // The callback captures `this`, so the Disk must outlive it.
  CurrentSha256 reader() {
    return [this](const FileEntry& entry) -> std::optional<std::string> {
      // Counted before the lookup, so asking for a missing file such as gone.mov is a read too.
      ++reads[entry.path];
      auto found = sha.find(entry.path);
      if (found == sha.end()) return std::nullopt;
      return found->second;
    };
  }
};

TEST(OffloadConfirm, ConfirmsOnlyWhatStillHashesAsPublished) {
  const std::vector<FileEntry> published = {
      {"same.mov", 10, 1000, "b3", k_sha_a},
      {"edited in place.mov", 10, 1000, "b3", k_sha_a},  // same size and time, other content
      {"gone.mov", 10, 1000, "b3", k_sha_a},
      {"not hashed yet.mov", 10, 1000, "b3", ""},
      {"upper.mov", 10, 1000, "b3", upper_hex(k_sha_a)},
      {"Case.mov", 10, 1000, "b3", k_sha_a},
      {"in/folder.mov", 10, 1000, "b3", k_sha_a},
      {"twice.mov", 10, 1000, "b3", k_sha_a},
      {"twice.mov", 10, 1000, "b3", k_sha_b},  // only the first entry of a path counts
  };
  Disk disk;
  // gone.mov is left out on purpose. "case.mov" and "not hashed yet.mov" do have the asked digest
  // here, so they can fail only on the published side: by the case of the path and by the empty
  // digest.
  disk.sha = {{"same.mov", k_sha_a},
              {"edited in place.mov", k_sha_b},
              {"not hashed yet.mov", k_sha_a},
              {"upper.mov", k_sha_a},
              {"Case.mov", k_sha_a},
              {"in/folder.mov", k_sha_a},
              {"twice.mov", upper_hex(k_sha_a)},
              {"case.mov", k_sha_a}};
  struct Case {
    const char* path;
    std::string sha256;
    bool confirmed;
  } cases[] = {
      {"same.mov", k_sha_a, true},
      {"same.mov", upper_hex(k_sha_a), true},
      {"edited in place.mov", k_sha_a, false},
      {"gone.mov", k_sha_a, false},
      {"not hashed yet.mov", "", false},
      {"not hashed yet.mov", k_sha_a, false},
      {"upper.mov", k_sha_a, true},
      {"same.mov", k_sha_b, false},
      {"case.mov", k_sha_a, false},
      {"in\\folder.mov", k_sha_a, false},
      {"in//folder.mov", k_sha_a, false},
      {"in/folder.mov", k_sha_a, true},
      {"twice.mov", k_sha_a, true},
      {"twice.mov", k_sha_b, false},
      {"never published.mov", k_sha_a, false},
  };
  std::vector<AskItem> items;
  std::vector<AskedFile> expected;
  // Expected files are gathered in case order, so the comparison also checks that confirmed items
  // keep the order of the ask.
  for (const auto& c : cases) {
    items.push_back({"share:17:2", c.path, c.sha256, 10});
    if (c.confirmed) expected.push_back({"share:17:2", c.path});
  }
  EXPECT_EQ(confirmed_files(items, &published, disk.reader()), expected);

  // Each file is read at most once, and only once its published digest matched the asked one.
  for (const auto& [path, count] : disk.reads) EXPECT_EQ(count, 1) << path;
  // These three must stop before the read: one has no published digest, one differs from
  // "Case.mov" in case, and one isn't in the publish.
  EXPECT_FALSE(disk.reads.contains("not hashed yet.mov"));
  EXPECT_FALSE(disk.reads.contains("case.mov"));
  EXPECT_FALSE(disk.reads.contains("never published.mov"));
}

TEST(OffloadConfirm, NothingBeforeTheFirstPublish) {
  Disk disk;
  disk.sha = {{"a.mov", k_sha_a}};
  const std::vector<AskItem> items = {{"share:17:2", "a.mov", k_sha_a, 1}};
  // A null publish confirms nothing even though the disk has the asked digest, and the callback
  // isn't called.
  EXPECT_TRUE(confirmed_files(items, nullptr, disk.reader()).empty());
  EXPECT_TRUE(disk.reads.empty());
  const std::vector<FileEntry> none;
  EXPECT_TRUE(confirmed_files(items, &none, disk.reader()).empty());
}

}  // namespace
}  // namespace montaro::storage
