// Freeing space across two running programs: B's copies of A's shared folder go once A confirms
// it holds the same files, a copy B changed stays, and only B's latest check counts; B's download
// of a folder A stops sharing becomes a leftover, and removing it deletes only the files B
// received unchanged. Nothing a member without the workspace's key writes makes B delete a copy.

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "app/server/calls.hpp"
#include "app/storage/offload_answer_doc.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "tests/support/raw_device.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OffloadAcrossPcs : public test::ProgramTest {
 protected:
  // A shares "a-files/Footage" with these settled files, as `shared[0]`; B
  // downloads it whole where the page would put it. Answers B's copy.
  fs::path downloaded_by_b(test::ProgramPc& a, test::ProgramPc& b, std::int64_t ws,
                           std::vector<test::SharedFolder>& shared,
                           std::initializer_list<std::pair<const char*, const char*>> files) {
    const fs::path footage = dir / "a-files" / "Footage";
    std::uint64_t bytes = 0;
    for (const auto& [name, content] : files) {
      test::put_settled_file(footage / name, content);
      bytes += std::string_view(content).size();
    }
    shared[0] = {.what = "Footage", .folder = footage, .files = files.size(), .bytes = bytes};
    test::share_and_wait(a, b, ws, shared);
    b.call("set_downloads_folder",
           "{\"path\":" + json::quote((dir / "b-downloads").string()) + "}");
    return test::download_whole(b, ws, shared[0], std::chrono::seconds(120));
  }

  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

TEST_F(OffloadAcrossPcs, AStoppedShareLeavesALeftoverWhoseUnchangedFilesBRemoves) {
  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, a, b, "Film");

  const fs::path footage = dir / "a-files" / "Footage";
  std::vector<test::SharedFolder> shared(1);
  const fs::path copy = downloaded_by_b(
      a, b, ws, shared,
      {{"a.mov", "frames of a"}, {"b.mov", "frames of b"}, {"Day 2/c.mov", "frames of c"}});

  const test::Reply never_checked = b.raw("offload_now", R"({"nonce":"18a2b3c4d5e6f708"})");
  EXPECT_NE(never_checked.status, 200);
  EXPECT_EQ(never_checked.body, json::quote("That check has expired. Check again."));

  test::put_file(copy / "b.mov", "B's own edit");
  test::put_file(copy / "notes.txt", "B's notes");
  a.call("remove_share", "{\"id\":" + std::to_string(shared[0].share_id) + "}");

  std::string last;
  test::wait_until(
      "B lists the leftover", 120s,
      [&] {
        last = b.call("leftovers").dump();
        return last != "[]";
      },
      [&] { return last; });
  const json::Value listed = b.call("leftovers");
  ASSERT_EQ(listed.items().size(), 1u) << listed.dump();
  const json::Value& leftover = listed.items()[0];
  EXPECT_EQ(test::text_at(leftover, "workspaceName"), "Film");
  EXPECT_EQ(test::text_at(leftover, "docId"), shared[0].doc_id);
  EXPECT_EQ(fs::path(test::text_at(leftover, "path")), copy);
  EXPECT_EQ(test::int_at(leftover, "files"), 3);

  const std::string which =
      "{\"workspace\":" + std::to_string(ws) + ",\"docId\":" + json::quote(shared[0].doc_id) + "}";
  const json::Value removed = b.call("remove_leftover", which);
  EXPECT_EQ(removed.dump(), R"({"files":2,"bytes":22,"changed":["b.mov"]})");
  EXPECT_FALSE(fs::exists(copy / "a.mov"));
  EXPECT_FALSE(fs::exists(copy / "Day 2"));
  EXPECT_EQ(test::read_file(copy / "b.mov"), "B's own edit");
  EXPECT_EQ(test::read_file(copy / "notes.txt"), "B's notes");
  EXPECT_EQ(test::read_file(footage / "a.mov"), "frames of a");
  EXPECT_EQ(b.call("leftovers").dump(), "[]");
  EXPECT_EQ(b.raw("remove_leftover", which).body,
            json::quote("That folder is still shared, or already removed."));
}

// Needs the sharing PC's storage service to answer asks.
TEST_F(OffloadAcrossPcs, BsCopiesGoOnceAConfirmsThemAndAChangedCopyStays) {
  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, a, b, "Film");

  const fs::path footage = dir / "a-files" / "Footage";
  std::vector<test::SharedFolder> shared(1);
  const fs::path copy = downloaded_by_b(
      a, b, ws, shared,
      {{"a.mov", "frames of a"}, {"b.mov", "frames of b"}, {"Day 2/c.mov", "frames of c"}});
  // B edits its copy, keeping its length: still offered, but no longer what A confirms.
  test::put_file(copy / "b.mov", "frames of B");

  const std::string which = "{\"workspace\":" + std::to_string(ws) + "}";
  // The check ends on A's first answer, well before its 90 s.
  const json::Value first = b.call("offload_check", which);
  EXPECT_EQ(test::int_at(first, "files"), 3);
  EXPECT_EQ(test::int_at(first, "confirmedFiles"), 3) << first.dump();
  EXPECT_EQ(test::at(first, "kept").dump(), "[]");
  ASSERT_EQ(test::at(first, "answeredBy").items().size(), 1u) << first.dump();

  // Only the latest check can be carried out, and only once.
  const json::Value second = b.call("offload_check", which);
  const std::string older = "{\"nonce\":" + json::quote(test::text_at(first, "nonce")) + "}";
  EXPECT_EQ(b.raw("offload_now", older).body, json::quote("That check has expired. Check again."));
  const std::string latest = "{\"nonce\":" + json::quote(test::text_at(second, "nonce")) + "}";
  EXPECT_EQ(b.raw("offload_now", latest).body, json::quote("That check has expired. Check again."));

  const json::Value third = b.call("offload_check", which);
  const json::Value done =
      b.call("offload_now", "{\"nonce\":" + json::quote(test::text_at(third, "nonce")) + "}");
  EXPECT_EQ(done.dump(), R"({"files":2,"bytes":22,"changed":["b.mov"]})");
  EXPECT_FALSE(fs::exists(copy / "a.mov"));
  EXPECT_FALSE(fs::exists(copy / "Day 2"));
  EXPECT_EQ(test::read_file(copy / "b.mov"), "frames of B");
  // A's files are whole: A's own SHA-256 of each is still the shared one.
  const std::pair<const char*, const char*> originals[] = {
      {"a.mov", "frames of a"}, {"b.mov", "frames of b"}, {"Day 2/c.mov", "frames of c"}};
  for (const auto& [name, content] : originals) {
    EXPECT_EQ(engine::blobs::sha256_file_hex(footage / name).value_or(""),
              engine::blobs::sha256_hex(content))
        << name;
  }
}

// Json of a command's answer that may take the check's whole wait.
json::Value slow_call(test::ProgramPc& pc, const std::string& command, const std::string& args) {
  const test::Reply reply = pc.raw(command, args, 150s);
  auto value = json::parse(reply.body);
  if (reply.status != 200 || !value) throw test::ProgramsFailed(command + ": " + reply.body);
  return std::move(*value);
}

// Needs the sharing PC's storage service to answer asks.
TEST_F(OffloadAcrossPcs, WithAStoppedNothingGoesAndAFileAChangedInSecretIsNotConfirmed) {
  test::StandInService service(dir / "service");
  std::optional<test::ProgramPc> a;
  a.emplace("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, *a, b, "Film");

  const fs::path footage = dir / "a-files" / "Footage";
  std::vector<test::SharedFolder> shared(1);
  const fs::path copy =
      downloaded_by_b(*a, b, ws, shared, {{"a.mov", "frames of a"}, {"c.mov", "frames of c"}});

  a.reset();
  // Changed while A was stopped, its length and modification time kept.
  const auto modified = fs::last_write_time(footage / "c.mov");
  test::put_file(footage / "c.mov", "frames of C");
  fs::last_write_time(footage / "c.mov", modified);

  const std::string which = "{\"workspace\":" + std::to_string(ws) + "}";
  const json::Value unanswered = slow_call(b, "offload_check", which);
  EXPECT_EQ(test::int_at(unanswered, "confirmedFiles"), 0);
  EXPECT_EQ(test::at(unanswered, "answeredBy").dump(), "[]");
  const std::string none = "{\"nonce\":" + json::quote(test::text_at(unanswered, "nonce")) + "}";
  EXPECT_EQ(b.call("offload_now", none).dump(), R"({"files":0,"bytes":0,"changed":[]})");
  EXPECT_TRUE(fs::exists(copy / "a.mov"));

  // Started again; pointing it at the service forgets the session, so A signs in again.
  a.emplace("A", *program, dir / "a", service);
  a->sign_in(service, "a@example.com");
  json::Value answered;
  std::string last;
  test::wait_until(
      "A answers again", 300s,
      [&] {
        answered = slow_call(b, "offload_check", which);
        last = answered.dump();
        return !test::at(answered, "answeredBy").items().empty();
      },
      [&] { return last; });
  EXPECT_EQ(test::int_at(answered, "confirmedFiles"), 1) << last;
  EXPECT_EQ(test::at(answered, "kept").dump(), R"(["c.mov"])");
  const std::string latest = "{\"nonce\":" + json::quote(test::text_at(answered, "nonce")) + "}";
  EXPECT_EQ(b.call("offload_now", latest).dump(), R"({"files":1,"bytes":11,"changed":[]})");
  EXPECT_FALSE(fs::exists(copy / "a.mov"));
  EXPECT_EQ(test::read_file(copy / "c.mov"), "frames of c");
}

// A member who joined by code, with no role and no key of the workspace, while A is stopped: he
// stores a copy of A's sealed announcement over it, so the service records him as its writer,
// then answers B's asks under his own id and under A's, in plain JSON confirming every file and
// with a sealed body copied from another document. B confirms nothing and deletes nothing; once A
// is back, A's own answer confirms the copies.
TEST_F(OffloadAcrossPcs, NothingAKeylessMemberWritesConfirmsACopyUntilAAnswers) {
  // A service that lets a member write over another PC's documents: B must hold without its help.
  test::StandInService service(dir / "service", {"--without-device-doc-rule"});
  std::optional<test::ProgramPc> a;
  a.emplace("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, *a, b, "Film");
  const std::string which = "{\"workspace\":" + std::to_string(ws) + "}";
  const json::Value invite =
      a->call("create_invite", "{\"workspace\":" + std::to_string(ws) + ",\"scopes\":[]}");
  const test::RawDevice member(service, "m@example.com", std::string(64, 'e'));
  // The code as the service knows it, without the part that would carry him the key.
  const std::string code = test::text_at(invite, "code");
  auto joined = server::post_code_accept(member.client(), code.substr(0, code.find('.')));
  ASSERT_TRUE(joined) << joined.error().full_text();

  const fs::path footage = dir / "a-files" / "Footage";
  std::vector<test::SharedFolder> shared(1);
  const fs::path copy = downloaded_by_b(
      *a, b, ws, shared,
      {{"a.mov", "frames of a"}, {"b.mov", "frames of b"}, {"Day 2/c.mov", "frames of c"}});
  const std::string& share = shared[0].doc_id;
  const std::string a_device = share.substr(6, share.find(':', 6) - 6);
  const std::string his = std::to_string(member.device().value);
  a.reset();

  std::optional<server::Doc> announced;
  for (server::Doc& doc : member.docs(ws))
    if (doc.id == share) announced = std::move(doc);
  ASSERT_TRUE(announced);
  ASSERT_TRUE(announced->body.starts_with("e1:")) << "the workspace seals its documents";
  EXPECT_EQ(member.put_doc(ws, share, announced->scope.value_or(""), announced->body).device_id,
            member.device());

  enum class Body { plain, copied_sealed };
  struct Forgery {
    std::string device;  // whose id the answer is filed under
    Body body;
  };
  const std::vector<std::vector<Forgery>> rounds = {
      {{his, Body::plain}, {a_device, Body::copied_sealed}},
      {{his, Body::copied_sealed}, {a_device, Body::plain}},
  };
  std::set<std::string> nonces;
  for (const std::vector<Forgery>& round : rounds) {
    SCOPED_TRACE("round " + std::to_string(nonces.size() + 1));
    auto check =
        std::async(std::launch::async, [&] { return slow_call(b, "offload_check", which); });
    std::optional<server::Doc> ask;
    test::wait_until(
        "B asks", 60s,
        [&] {
          for (server::Doc& doc : member.docs(ws)) {
            if (doc.id.starts_with("offload-ask:") &&
                !nonces.contains(doc.id.substr(doc.id.rfind(':') + 1)))
              ask = std::move(doc);
          }
          return ask.has_value();
        },
        [] { return std::string("no ask"); });
    const std::string nonce = ask->id.substr(ask->id.rfind(':') + 1);
    nonces.insert(nonce);
    storage::Answer everything{nonce, std::time(nullptr), "Member's PC", {}};
    for (const char* path : {"a.mov", "b.mov", "Day 2/c.mov"})
      everything.confirmed.push_back({share, path});
    for (const Forgery& forged : round) {
      member.put_doc(
          ws, "offload-ok:" + forged.device + ":" + nonce, ask->scope.value_or(""),
          forged.body == Body::plain ? storage::write_answer(everything) : announced->body);
    }

    const json::Value checked = check.get();
    EXPECT_EQ(test::int_at(checked, "files"), 3) << checked.dump();
    EXPECT_EQ(test::int_at(checked, "confirmedFiles"), 0) << checked.dump();
    EXPECT_EQ(test::at(checked, "kept").dump(), R"(["Day 2/c.mov","a.mov","b.mov"])");
    EXPECT_EQ(b.call("offload_now", "{\"nonce\":" + json::quote(nonce) + "}").dump(),
              R"({"files":0,"bytes":0,"changed":[]})");
    for (const char* path : {"a.mov", "b.mov", "Day 2/c.mov"})
      EXPECT_TRUE(fs::exists(copy / path)) << path;
  }

  // Started again; pointing it at the service forgets the session, so A signs in again.
  a.emplace("A", *program, dir / "a", service);
  a->sign_in(service, "a@example.com");
  json::Value answered;
  std::string last;
  test::wait_until(
      "A answers", 300s,
      [&] {
        answered = slow_call(b, "offload_check", which);
        last = answered.dump();
        return test::int_at(answered, "confirmedFiles") != 0;
      },
      [&] { return last; });
  EXPECT_EQ(test::int_at(answered, "confirmedFiles"), 3) << last;
  const std::string latest = "{\"nonce\":" + json::quote(test::text_at(answered, "nonce")) + "}";
  EXPECT_EQ(b.call("offload_now", latest).dump(), R"({"files":3,"bytes":33,"changed":[]})");
  EXPECT_FALSE(fs::exists(copy / "a.mov"));
  EXPECT_EQ(test::read_file(footage / "b.mov"), "frames of b");
}

}  // namespace
}  // namespace montaro::e2e
