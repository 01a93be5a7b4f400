// The real fetcher (montaro-engine fetch) against a sharing process that misbehaves: catalogs
// whose names try to leave the destination, a file changed while it is being sent, more bytes
// than announced and data that does not hash to its blob. Each fetch must fail with its own
// sentence, keep nothing of the bad data and leave everything beside the destination as it was.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/hash.hpp"
#include "platform/platform.hpp"
#include "tests/e2e/two_process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {
namespace {

namespace fs = std::filesystem;
using namespace two_process;

fs::path hostile_sender() { return build_dir() / "tests" / "hostile_sender"; }

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  platform::fill_random({reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  return out;
}

class HostilePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The destination has a parent and a sibling of the user's; neither may change.
    work_ = dir_.path() / "work";
    dest_ = work_ / "dest";
    fs::create_directories(work_ / "sibling/inner");
    write_file(work_ / "notes.txt", "the user's notes\n");
    write_file(work_ / "sibling/inner/keep.txt", "the user's file\n");
    before_ = listing(work_);
    fetcher_ = dir_.path() / "fetcher";
    shared_ = dir_.path() / "shared";
    fs::create_directories(shared_);
  }

  // Nothing arrived in the destination and nothing beside it changed.
  void expect_nothing_written() {
    EXPECT_TRUE(listing(dest_).empty());
    auto now = listing(work_);
    now.erase("dest");
    EXPECT_EQ(now, before_);
  }

  // Whether the fetcher's transfer store kept any of the blob.
  bool fetcher_holds(const engine::blobs::Hash& hash) {
    auto store = engine::blobs::BlobStore::open(fetcher_ / "transfer");
    if (!store) throw std::runtime_error(store.error().full_text());
    auto status = (*store)->status(hash);
    auto present = (*store)->present_ranges(hash);
    return !status || status->state != engine::blobs::BlobState::absent || !present ||
           !present->empty();
  }

  TempDir dir_;
  fs::path work_;
  fs::path dest_;
  fs::path fetcher_;
  fs::path shared_;
  std::map<std::string, std::string> before_;
};

std::string unsafe_name_error(const std::string& quoted) {
  return "the other PC lists a file with an unsafe name (" + quoted + "), so nothing was downloaded";
}

TEST_F(HostilePeer, ACatalogWithNamesThatLeaveTheDestinationIsRefusedWhole) {
  const std::string absolute = (work_ / "absolute.txt").string();
  struct Case {
    const char* what;
    std::string name;
    std::string quoted;  // as the error shows it
  } cases[] = {
      {"parent", "../x", R"("../x")"},
      {"absolute", absolute, "\"" + absolute + "\""},
      {"climbing back out", "a/../../x", R"("a/../../x")"},
      {"empty segment", "a//x", R"("a//x")"},
      {"trailing separator", "a/", R"("a/")"},
      {"NUL", std::string("a\0x", 3), R"("a\0x")"},
      {"backslash", R"(..\..\x)", R"("..\\..\\x")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path store = dir_.path() / "sender" / c.what;
    // A harmless file first, so the refusal is of the whole catalog, not of one entry.
    ServingProcess sender(hostile_sender(), {"crafted", store.string(), nlohmann::json({"ok.txt", c.name}).dump()});
    auto run = run_fetch(sender.ticket, fetcher_, dest_);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.error(), unsafe_name_error(c.quoted));
    expect_nothing_written();
  }
}

TEST_F(HostilePeer, MoreBytesThanAnnouncedOrWrongDataIsNotKept) {
  struct Case {
    const char* mode;
    const char* error;  // empty: the fetch succeeds
  } cases[] = {
      {"honest", ""},
      {"extra-bytes", "more bytes than it announced"},
      {"wrong-data", "does not match its hash"},
  };
  // A small blob is checked in memory, a large one once it is complete in the store.
  for (std::size_t size : {std::size_t{28}, std::size_t{3 * 1024 * 1024}}) {
    const std::string content = random_bytes(size);
    write_file(shared_ / "clip.bin", content);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(size));
      fs::remove_all(fetcher_);
      fs::remove_all(dest_);
      ServingProcess sender(hostile_sender(), {"serve", shared_.string(),
                                               (dir_.path() / "sender" / (c.mode + std::to_string(size))).string(),
                                               c.mode});
      auto run = run_fetch(sender.ticket, fetcher_, dest_);
      if (std::string_view(c.error).empty()) {
        ASSERT_TRUE(run.success) << run.error();
        EXPECT_EQ(tree(dest_), tree(shared_));
        continue;
      }
      EXPECT_FALSE(run.success);
      EXPECT_TRUE(run.error().starts_with("transfer failed: ")) << run.error();
      EXPECT_NE(run.error().find(c.error), std::string::npos) << run.error();
      EXPECT_FALSE(fetcher_holds(engine::blobs::blake3_of(content)));
      expect_nothing_written();
    }
  }
}

TEST_F(HostilePeer, AFileChangedWhileItIsBeingSentIsNotKept) {
  const std::string content = random_bytes(8 * 1024 * 1024);
  // Unchanged during the pause, the same file arrives whole: only the change fails the fetch.
  for (bool change : {false, true}) {
    SCOPED_TRACE(change ? "changed" : "unchanged");
    write_file(shared_ / "clip.bin", content);
    fs::remove_all(fetcher_);
    fs::remove_all(dest_);
    // The sender stops once a megabyte of the file went out, before the part that will change.
    ServingProcess sender(hostile_sender(), {"serve", shared_.string(),
                                             (dir_.path() / "sender" / (change ? "changed" : "unchanged")).string(),
                                             "pause", "1048576"});
    auto fetch = start_fetch(sender.ticket, fetcher_, dest_);
    auto paused = sender.wait_for_line("paused");
    ASSERT_TRUE(paused) << "the sender never paused";
    ASSERT_LT((*paused)["paused"].get<std::uint64_t>(), 6u * 1024 * 1024);
    if (change) {
      // Rewritten in place, same size, so only its content gives it away.
      std::fstream file(shared_ / "clip.bin", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(6 * 1024 * 1024);
      file.write("changed", 7);
    }
    sender.send_line("go on");
    auto run = fetch.finish();
    if (!change) {
      ASSERT_TRUE(run.success) << run.error();
      EXPECT_EQ(read_file(dest_ / "clip.bin"), content);
      continue;
    }
    EXPECT_FALSE(run.success);
    EXPECT_TRUE(run.error().starts_with("transfer failed: ")) << run.error();
    EXPECT_NE(run.error().find("does not match its hash"), std::string::npos) << run.error();
    EXPECT_FALSE(fetcher_holds(engine::blobs::blake3_of(content)));
    expect_nothing_written();
  }
}

// A sender that stops mid-file, alive but silent or killed, ends the fetch as a broken transfer
// within the fetcher's silence limit instead of leaving it waiting on a connection that is gone.
TEST_F(HostilePeer, AStoppedSenderEndsTheFetchAsBroken) {
  write_file(shared_ / "clip.bin", random_bytes(8 * 1024 * 1024));
  struct Case {
    const char* name;
    bool killed;
    const char* error;
  };
  const Case cases[] = {{"silent", false, "transfer failed: the other PC stopped sending"},
                        {"killed", true, "transfer failed: connection lost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fetcher_);
    fs::remove_all(dest_);
    ServingProcess sender(hostile_sender(),
                          {"serve", shared_.string(), (dir_.path() / "sender" / c.name).string(), "pause", "1048576"});
    auto fetch = start_fetch(sender.ticket, fetcher_, dest_, {"--silence-ms", "500"});
    ASSERT_TRUE(sender.wait_for_line("paused")) << "the sender never paused";
    if (c.killed) ::kill(sender.pid(), SIGKILL);
    // Only a fetch that went wrong and waits for ever meets this deadline.
    std::atomic<bool> over{false};
    std::thread guard([&] {
      if (!wait_for([&] { return over.load(); }, std::chrono::seconds(60))) ::kill(fetch.child.pid(), SIGKILL);
    });
    auto run = fetch.finish();
    over = true;
    guard.join();
    EXPECT_FALSE(run.success);
    EXPECT_TRUE(run.error().starts_with(c.error)) << run.error();
    EXPECT_EQ(run.last() ? run.last()->value("kind", "") : "", "transfer.interrupted");
    EXPECT_FALSE(fs::exists(dest_ / "clip.bin"));
  }
}

}  // namespace
}  // namespace montaro::test
