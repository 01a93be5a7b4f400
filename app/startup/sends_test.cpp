// Two application cores with their own data folders, members of one workspace on the stand-in
// service, the program's share start-up on loopback: one fetches the other's shared folder
// through the engine, and the sharing PC lists the send with the fetching person and PC, counts
// it, and keeps a stopped send and its resumption as one send across its own restart; removing
// the share withdraws its announcement and has the next fetch refused.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <variant>

#include "app/core/app_services.hpp"
#include "app/core/known_devices.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "json/writer.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announce.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/stop_engine.hpp"
#include "app/startup/share_startup.hpp"
#include "base/hex.hpp"
#include "base/try.hpp"
#include "engine/fetch.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/transfer_engine.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/share_pc.hpp"
#include "tests/support/sign_in.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t k_big = 48u << 20;  // far more than loopback buffers hold

void write_file(const fs::path& file, std::size_t size, char fill) {
  test::write_aged_file(file, size, fill);
}

using Pc = test::SharePc;

class SendsTest : public ::testing::Test {
 protected:
  SendsTest()
      : computer("COMPUTERNAME", "STUDIO"),
        listen("MONTARO_ENGINE_LISTEN", "127.0.0.1:0"),
        service(service_dir / "data") {}

  void SetUp() override {
    // First in the collection's order, so the other files wait behind it.
    write_file(folder / "A.mov", k_big, 'a');
    write_file(folder / "Day 1" / "b.wav", 2000, 'b');
    write_file(folder / "notes.txt", 18, 'n');
    test::sign_in(ann.core(), service, "ann@example.com");
    test::sign_in(bob.core(), service, "bob@example.com");
    workspace = test::workspace_to_download(ann, bob, "Film");
    if (HasFailure()) return;
    {
      auto connection = ann.state().lock_database();
      ASSERT_TRUE(shares::insert_share(connection->db, folder.string(), workspace.value, std::nullopt));
    }
    ann.start();
    bob.start();
  }

  // Runs the commands' hook of the access guard once more to its end, so Bob's PC is admitted.
  void sync_access() {
    commands::CoreServices services;
    add_share_command_services(ann.core().app, services);
    ASSERT_TRUE(services.shares.sync_engine_access);
    runtime::wait_for_coroutine(ann.core().runtime, services.shares.sync_engine_access(ann.core().app));
  }

  std::string share_ticket() {
    auto held = test::hold_shares(ann.core().app);
    return held->begin()->second.snapshot->ticket;
  }

  // Bob fetches every file of Ann's share through his engine, by the share's ticket.
  base::Result<engine::blobs::FetchReport> fetch(const fs::path& store, const fs::path& destination,
                                          engine::FetchInputs inputs = {}) {
    return fetch_by(share_ticket(), store, destination, std::move(inputs));
  }
  base::Result<engine::blobs::FetchReport> fetch_by(const std::string& ticket, const fs::path& store,
                                             const fs::path& destination,
                                             engine::FetchInputs inputs = {}) {
    MONTARO_TRY(auto parsed, engine::blobs::parse_ticket(ticket));
    return engine::fetch_with_store(store, *bob.engine()->endpoint(), parsed, destination,
                                    std::move(inputs));
  }

  // Ann's list of sends, once `ready` holds of it.
  std::string sends_when(const std::function<bool(const std::string&)>& ready) {
    std::string last;
    test::wait_for([&] {
      auto answer = ann.core().call("list_sends");
      last = answer.json;
      return answer.ok && ready(last);
    }, 30s);
    return last;
  }

  test::EnvGuard computer;
  test::EnvGuard listen;
  test::TempDir service_dir;
  test::StandInService service;
  test::TempDir here;
  const fs::path folder = here / "Footage";
  Pc ann{service}, bob{service};
  server::WorkspaceId workspace{0};
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string field(const std::string& json, const std::string& key) {
  std::smatch m;
  std::regex pattern("\"" + key + "\":(\"[^\"]*\"|[0-9]+|null)");
  return std::regex_search(json, m, pattern) ? m[1].str() : "";
}

TEST_F(SendsTest, AFetchIsListedWithThePersonAndPcAndAStoppedSendJoinsItsTakingUpAfterARestart) {
  const std::uint64_t bytes = k_big + 2000 + 18;
  const std::string total = std::to_string(bytes);

  // The guard let Bob's PC in and named it; the commands' hook runs one more sync to its end.
  EXPECT_EQ(known_device(ann.state(), bob.endpoint()),
            (core::DeviceName{"bob@example.com", "STUDIO (dev)"}));
  sync_access();
  auto first = fetch(here / "store1", here / "copy1");
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(first->verify.matched, 3u);

  std::string listed = sends_when([](const std::string& j) { return j.find("\"done\"") != std::string::npos; });
  ASSERT_EQ(count(listed, "\"id\":"), 1u) << listed;
  EXPECT_EQ(listed, "[{\"id\":" + field(listed, "id") +
                        ",\"person\":\"bob@example.com\",\"device\":\"STUDIO (dev)\",\"folder\":\"" +
                        folder.string() + "\",\"files\":3,\"filesDone\":3,\"bytes\":" + total +
                        ",\"sent\":" + total + ",\"current\":null,\"state\":\"done\",\"startedMs\":" +
                        field(listed, "startedMs") + ",\"updatedMs\":" + field(listed, "updatedMs") +
                        ",\"activeMs\":" + field(listed, "activeMs") + ",\"route\":null}]");
  const std::string done_id = field(listed, "id");
  auto counts = ann.core().call("transfer_counts");
  EXPECT_EQ(counts.json, R"({"download":0,"send":0,"stopped":0,"unsent":0})");

  // A second fetch into a fresh store, held at its first progress report: the send runs, with all
  // three files still to deliver; then Bob stops it.
  std::promise<void> at_progress, go_on;
  std::atomic<bool> cancel{false};
  engine::FetchInputs held;
  held.cancel = &cancel;
  bool once = false;
  held.on_event = [&](const engine::blobs::TransferEvent& event) {
    if (once || !std::holds_alternative<engine::blobs::event::Progress>(event)) return;
    once = true;
    at_progress.set_value();
    go_on.get_future().wait();
    cancel = true;
  };
  auto stopped = std::async(std::launch::async, [&] { return fetch(here / "store2", here / "copy2", held); });
  at_progress.get_future().wait();
  std::string running = sends_when([](const std::string& j) { return j.find("\"sending\"") != std::string::npos; });
  EXPECT_EQ(count(running, "\"id\":"), 2u) << running;
  EXPECT_EQ(field(running, "route"), "\"direct\"") << running;
  EXPECT_EQ(field(running, "state"), "\"sending\"") << running;
  counts = ann.core().call("transfer_counts");
  EXPECT_EQ(counts.json, R"({"download":0,"send":3,"stopped":0,"unsent":0})");
  go_on.set_value();
  EXPECT_FALSE(stopped.get());

  listed = sends_when([](const std::string& j) { return j.find("\"stopped\"") != std::string::npos; });
  ASSERT_EQ(count(listed, "\"id\":"), 2u) << listed;
  const std::string stopped_row = listed.substr(0, listed.find("},{") + 1);
  EXPECT_EQ(field(stopped_row, "state"), "\"stopped\"") << listed;
  EXPECT_EQ(field(stopped_row, "person"), "\"bob@example.com\"");
  EXPECT_EQ(ann.core().call("transfer_counts").json,
            R"({"download":0,"send":0,"stopped":0,"unsent":1})");
  const std::string history = ann.core().setting("send_history").value_or("");
  EXPECT_EQ(count(history, "\"state\":\"stopped\""), 1u) << history;
  EXPECT_EQ(count(history, "\"next\":"), 1u) << history;

  // Ann's program quits and starts again.
  ann.close();
  ann.open();
  ann.start();
  ASSERT_TRUE(test::wait_for([&] { return known_device(ann.state(), bob.endpoint()).has_value(); }, 30s));
  // The first fetch of this run asks as the first of the last run did, so it must not take the
  // id of a send the history holds. It delivers the stopped send's next file to the same PC, so it
  // takes that send up: one row, from the stopped send's start, with both parts' totals.
  auto again = fetch(here / "store3", here / "copy3");
  ASSERT_TRUE(again) << again.error().full_text();
  listed = sends_when([&](const std::string& j) {
    return count(j, "\"done\"") == 2 && count(j, "\"stopped\"") == 0;
  });
  ASSERT_EQ(count(listed, "\"id\":"), 2u) << listed;
  const std::string joined = listed.substr(0, listed.find("},{") + 1);
  const std::string again_id = field(joined, "id");
  EXPECT_NE(again_id, done_id);
  EXPECT_NE(again_id, field(stopped_row, "id"));
  EXPECT_EQ(field(joined, "state"), "\"done\"") << joined;
  EXPECT_EQ(field(joined, "startedMs"), field(stopped_row, "startedMs")) << joined;
  EXPECT_EQ(field(joined, "files"), "3") << joined;
  EXPECT_EQ(field(joined, "filesDone"), "3") << joined;
  EXPECT_EQ(field(joined, "bytes"), total) << joined;
  EXPECT_EQ(field(joined, "sent"), total) << joined;
  EXPECT_EQ(field(joined, "person"), "\"bob@example.com\"");
  EXPECT_EQ(field(joined, "device"), "\"STUDIO (dev)\"");
  EXPECT_NE(listed.find("{\"id\":" + done_id), std::string::npos) << listed;
  EXPECT_EQ(ann.core().call("transfer_counts").json,
            R"({"download":0,"send":0,"stopped":0,"unsent":0})");

  // Bob's own stopped fetch, finished from his store, is a send of its own: the stopped one is
  // taken up already.
  auto resumed = fetch(here / "store2", here / "copy2");
  ASSERT_TRUE(resumed) << resumed.error().full_text();
  EXPECT_EQ(resumed->verify.matched, 3u);
  listed = sends_when([&](const std::string& j) { return count(j, "\"done\"") == 3; });
  ASSERT_EQ(count(listed, "\"id\":"), 3u) << listed;
  EXPECT_EQ(count(listed, "\"stopped\""), 0u) << listed;
  EXPECT_NE(field(listed, "id"), again_id);
  EXPECT_NE(listed.find("{\"id\":" + again_id), std::string::npos) << listed;
  EXPECT_NE(listed.find("{\"id\":" + done_id), std::string::npos) << listed;
}

// The same share with many more small files than the engine keeps blob records of.
class ManyFilesSendsTest : public SendsTest {
 protected:
  static constexpr int k_small = 150;
  void SetUp() override {
    for (int i = 0; i < k_small; ++i) write_file(folder / "many" / fmt_name(i), 100 + i, 'm');
    SendsTest::SetUp();
  }
  static std::string fmt_name(int i) { return "clip " + std::to_string(1000 + i) + ".txt"; }
};

TEST_F(ManyFilesSendsTest, ADownloadOverTwoConnectionsIsOneSendDoneWithEveryFile) {
  sync_access();
  const std::size_t files = 3 + k_small;
  std::uint64_t bytes = k_big + 2000 + 18;
  for (int i = 0; i < k_small; ++i) bytes += 100 + i;

  // The first connection stops at its first progress report, inside the large file.
  std::atomic<bool> cancel{false};
  engine::FetchInputs held;
  held.cancel = &cancel;
  held.on_event = [&](const engine::blobs::TransferEvent& event) {
    if (std::holds_alternative<engine::blobs::event::Progress>(event)) cancel = true;
  };
  ASSERT_FALSE(fetch(here / "store", here / "copy", held));
  sends_when([](const std::string& j) { return j.find("\"stopped\"") != std::string::npos; });
  // The second takes up from the same store and finishes.
  auto finished = fetch(here / "store", here / "copy");
  ASSERT_TRUE(finished) << finished.error().full_text();
  EXPECT_EQ(finished->verify.matched, files);

  std::string listed = sends_when([](const std::string& j) { return j.find("\"done\"") != std::string::npos; });
  EXPECT_EQ(count(listed, "\"id\":"), 1u) << listed;
  EXPECT_EQ(field(listed, "state"), "\"done\"") << listed;
  EXPECT_EQ(field(listed, "files"), std::to_string(files)) << listed;
  EXPECT_EQ(field(listed, "filesDone"), std::to_string(files)) << listed;
  EXPECT_EQ(field(listed, "bytes"), std::to_string(bytes)) << listed;
  EXPECT_EQ(field(listed, "sent"), std::to_string(bytes)) << listed;
  EXPECT_EQ(ann.core().call("transfer_counts").json,
            R"({"download":0,"send":0,"stopped":0,"unsent":0})");

  // Chosen files come one request each on one connection: still one send.
  engine::FetchInputs chosen;
  chosen.chosen = std::vector<std::string>{};
  for (int i = 0; i < k_small; ++i) chosen.chosen->push_back("many/" + fmt_name(i));
  auto picked = fetch(here / "store2", here / "copy2", chosen);
  ASSERT_TRUE(picked) << picked.error().full_text();
  listed = sends_when([](const std::string& j) { return count(j, "\"done\"") >= 2; });
  EXPECT_EQ(count(listed, "\"id\":"), 2u) << listed;
  const std::string newest = listed.substr(0, listed.find("},{") + 1);
  EXPECT_EQ(field(newest, "files"), std::to_string(k_small)) << newest;
  EXPECT_EQ(field(newest, "filesDone"), std::to_string(k_small)) << newest;
}

// The same share with an empty file, which a receiver already holds (zero bytes) and never asks for.
class EmptyFileSendsTest : public SendsTest {
 protected:
  void SetUp() override {
    write_file(folder / "Day 1" / "empty.txt", 0, 'e');
    SendsTest::SetUp();
  }
};

TEST_F(EmptyFileSendsTest, TheSendCountsTheFilesTheReceiverCounts) {
  sync_access();
  auto finished = fetch(here / "store", here / "copy");
  ASSERT_TRUE(finished) << finished.error().full_text();
  ASSERT_EQ(finished->files, 4u);
  ASSERT_TRUE(fs::exists(here / "copy" / "Day 1" / "empty.txt"));

  std::string listed = sends_when([](const std::string& j) { return j.find("\"done\"") != std::string::npos; });
  EXPECT_EQ(count(listed, "\"id\":"), 1u) << listed;
  EXPECT_EQ(field(listed, "files"), "4") << listed;
  EXPECT_EQ(field(listed, "filesDone"), "4") << listed;
  EXPECT_EQ(field(listed, "bytes"), std::to_string(k_big + 2000 + 18)) << listed;
}

// Five thousand small files in nested folders, many with the same bytes as others and a few
// empty, as a folder of sidecar files is.
class NestedFilesSendsTest : public SendsTest {
 protected:
  static constexpr int k_files = 5000;
  void SetUp() override {
    for (int i = 0; i < k_files; ++i) {
      const fs::path at = folder / ("reel " + std::to_string(i % 13)) / ("take " + std::to_string(i % 7)) /
                          ("clip " + std::to_string(i) + ".xml");
      write_file(at, i % 500 == 0 ? 0 : 10 + i % 50, 'x');
    }
    SendsTest::SetUp();
  }
};

TEST_F(NestedFilesSendsTest, BothSidesCountEveryFile) {
  sync_access();
  auto finished = fetch(here / "store", here / "copy");
  ASSERT_TRUE(finished) << finished.error().full_text();
  const std::size_t files = 3 + k_files;
  ASSERT_EQ(finished->files, files);
  EXPECT_EQ(finished->verify.matched, files);

  std::string listed = sends_when([](const std::string& j) { return j.find("\"done\"") != std::string::npos; });
  EXPECT_EQ(count(listed, "\"id\":"), 1u) << listed.substr(0, 2000);
  EXPECT_EQ(field(listed, "files"), std::to_string(files)) << listed.substr(0, 2000);
  EXPECT_EQ(field(listed, "filesDone"), std::to_string(files)) << listed.substr(0, 2000);
}

// Every file under `root` with its size and a digest of its bytes.
std::map<std::string, std::pair<std::uintmax_t, std::size_t>> files_under(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, std::size_t>> out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out[item.path().lexically_relative(root).string()] = {item.file_size(),
                                                          std::hash<std::string>{}(bytes)};
  }
  return out;
}

TEST_F(SendsTest, RemovingAShareWithdrawsItsAnnouncementAndRefusesTheNextFetch) {
  sync_access();
  const std::string ticket = share_ticket();
  auto first = fetch_by(ticket, here / "store1", here / "copy1");
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(first->verify.matched, 3u);

  std::int64_t share_id = 0;
  {
    auto held = test::hold_shares(ann.core().app);
    share_id = held->begin()->first;
  }
  const std::optional<std::string> doc_id = shares::share_doc_id(ann.state(), share_id);
  ASSERT_TRUE(doc_id);
  const std::string workspace_args = "{\"workspace\":" + std::to_string(workspace.value) + "}";
  const std::string listed_doc = "\"docId\":" + json::quote(*doc_id);
  // Bob sees the announcement before the removal, so its absence afterwards means something.
  auto doc = documents::get_workspace_doc(bob.client(), workspace, *doc_id);
  ASSERT_TRUE(doc) << doc.error().full_text();
  ASSERT_TRUE(std::holds_alternative<server::Doc>(*doc));
  auto shared = bob.core().call("list_workspace_shares", workspace_args);
  ASSERT_TRUE(shared.ok) << shared.json;
  ASSERT_NE(shared.json.find(listed_doc), std::string::npos) << shared.json;
  const auto on_disk = files_under(folder);
  ASSERT_EQ(on_disk.size(), 3u);

  auto removed = ann.core().call("remove_share", "{\"id\":" + std::to_string(share_id) + "}");
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(removed.json, "null");

  doc = documents::get_workspace_doc(bob.client(), workspace, *doc_id);
  ASSERT_TRUE(doc) << doc.error().full_text();
  EXPECT_TRUE(std::holds_alternative<documents::NoDocument>(*doc));
  EXPECT_TRUE(test::wait_for([&] {
    shared = bob.core().call("list_workspace_shares", workspace_args);
    return shared.ok && shared.json.find(listed_doc) == std::string::npos;
  }, 30s)) << shared.json;

  // A fresh store, so nothing of the first fetch answers for Ann's PC.
  auto again = fetch_by(ticket, here / "store2", here / "copy2");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), engine::blobs::TransferError::not_allowed) << again.error().full_text();
  EXPECT_TRUE(again.error().full_text().ends_with(": refused by the sender"))
      << again.error().full_text();
  EXPECT_EQ(files_under(folder), on_disk);
}

}  // namespace
}  // namespace montaro::startup
