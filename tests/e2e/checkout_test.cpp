// Project check-out across two running programs: A, an editor, takes the project; B's take is
// refused until B, the creator, takes it over; A checks its library copy in once it has the
// project again, and B finds the version in A's versions folder and downloads it whole while A's
// check-out service ends the hand-back. Then both take the free project at once, and only one of
// them wins.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/checkout/versions/version_pack.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CheckOutAcrossPcs : public test::ProgramTest {
 protected:
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

// A command's refusal text, or "" when it answered.
std::string refusal(test::ProgramPc& pc, const std::string& command, const std::string& args) {
  const test::Reply reply = pc.raw(command, args);
  if (reply.status == 200) return "";
  auto text = json::parse(reply.body);
  return text && text->is_string() ? text->as_string() : reply.body;
}

// Retries the command until it is refused with `wanted`; another PC's change can take a moment
// to reach this one's list of the workspace's documents.
void refused_with(test::ProgramPc& pc, const std::string& command, const std::string& args,
                  const std::string& wanted) {
  std::string last;
  test::wait_until(
      "\"" + wanted + "\"", 120s,
      [&] {
        last = refusal(pc, command, args);
        return last == wanted;
      },
      [&] { return last; });
}

// Retries until the command answers.
json::Value answered(test::ProgramPc& pc, const std::string& command, const std::string& args) {
  std::string last;
  test::wait_until(
      command + " to be taken", 120s,
      [&] {
        last = refusal(pc, command, args);
        return last.empty();
      },
      [&] { return last; });
  return pc.call(command, args);
}

TEST_F(CheckOutAcrossPcs, OneEditorAtATimeAndTheVersionTravels) {
  test::StandInService service(dir / "service", {"--hold-path", ""});
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  a.sign_in(service, "a@example.com");
  b.sign_in(service, "b@example.com");
  const std::int64_t ws = test::workspace_of_two(b, a, "Film");
  const std::string project =
      b.call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 1\"}")
          .as_string();
  a.call("set_downloads_folder", "{\"path\":" + json::quote((dir / "a-downloads").string()) + "}");
  b.call("set_downloads_folder", "{\"path\":" + json::quote((dir / "b-downloads").string()) + "}");
  const std::string which =
      "{\"workspace\":" + std::to_string(ws) + ",\"project\":" + json::quote(project);
  const std::string take = which + ",\"takeOver\":false,\"version\":null}";
  const std::string take_over = which + ",\"takeOver\":true,\"version\":null}";

  // A's Resolve library, set up as Resolve's Project Manager leaves it, with A's copy of Ep 1.
  const fs::path projects =
      dir / "a" / "Montaro" / "Resolve library" / "Resolve Projects" / "Users" / "guest" /
      "Projects";
  const fs::path copy = projects / "Film" / "Ep 1";
  fs::create_directories(copy);
  resolve::testing::ProjectFixture fixture;
  fixture.name = "Ep 1";
  fixture.timeline_paths = {(dir / "a-downloads" / "Film" / "Ep 1" / "A001.mov").string()};
  ASSERT_TRUE(resolve::testing::write_project_db(copy / "Project.db", fixture));

  a.call("take_project", take);
  refused_with(b, "take_project", take,
               "A has Ep 1 now. Ask them to send it back, or (creator) take it over.");
  b.call("take_project", take_over);
  EXPECT_NE(b.call("activity_feed").dump().find("Took Ep 1 over from A"), std::string::npos);
  refused_with(a, "check_in_project", which + "}",
               "B took Ep 1 over, so your changes weren't checked in. They're still in your "
               "copy on this PC.");

  b.call("give_back_project", which + "}");
  answered(a, "take_project", take);
  const json::Value checked_in = a.call("check_in_project", which + "}");
  const std::string version = test::text_at(checked_in, "version");
  EXPECT_EQ(version, "Ep 1 v1 (A).montaro-resolve");
  EXPECT_FALSE(test::at(checked_in, "released").as_bool());
  const auto a_db = engine::blobs::sha256_file_hex(copy / "Project.db");
  ASSERT_TRUE(a_db);

  // B finds the pack in A's versions folder and downloads it.
  test::SharedFolder versions;
  std::string last;
  test::wait_until(
      "B lists A's version", 300s,
      [&] {
        const json::Value list =
            b.call("list_workspace_shares", "{\"workspace\":" + std::to_string(ws) + "}");
        last = list.dump().substr(0, 2000);
        for (const json::Value& row : list.items()) {
          for (const json::Value& item : test::at(row, "catalog").items()) {
            if (test::text_at(item, "path") != version) continue;
            versions.what = "A's versions";
            versions.doc_id = test::text_at(row, "docId");
            return true;
          }
        }
        return false;
      },
      [&] { return last; });
  const fs::path here = test::download_whole(b, ws, versions, 300s);
  const fs::path unpacked = dir / "unpacked";
  auto manifest = checkout::read_version_pack(here / version, unpacked);
  ASSERT_TRUE(manifest) << manifest.error().full_text();
  EXPECT_EQ(manifest->name, "Ep 1");
  EXPECT_EQ(manifest->saved_by, "a@example.com");
  EXPECT_EQ(engine::blobs::sha256_file_hex(unpacked / "Project.db").value_or(""), *a_db);

  // Once A's own share lists the version, A's check-out service ends the hand-back by itself.
  test::wait_until(
      "A's hand-back to end", 300s,
      [&] {
        last = a.call("activity_feed").dump();
        return last.find("Checked Ep 1 back in: " + version +
                         " is listed, and others can edit it now") != std::string::npos;
      },
      [&] { return last.substr(0, 2000); });

  // Both take the free project at once: the service lets one write win.
  service.hold_path("/v1/workspaces/" + std::to_string(ws) + "/docs/lock:" + project);
  std::future<std::string> a_take;
  test::wait_until(
      "A's take to reach the service", 120s,
      [&] {
        if (!a_take.valid()) a_take = std::async(std::launch::async, [&] {
          return refusal(a, "take_project", take);
        });
        if (service.held_requests() == 1) return true;
        // A still saw the creator's lock and refused at once: try again.
        if (a_take.wait_for(0s) == std::future_status::ready) a_take.get();
        return false;
      },
      [&] { return std::string("no request held"); });
  auto b_take = std::async(std::launch::async, [&] { return refusal(b, "take_project", take); });
  test::wait_until(
      "B's take to reach the service", 120s, [&] { return service.held_requests() == 2; },
      [&] { return std::to_string(service.held_requests()) + " held"; });
  service.hold_path("");
  service.release_held();
  const std::string outcomes[] = {a_take.get(), b_take.get()};
  const std::string lost = "Someone else took Ep 1 a moment ago.";
  EXPECT_TRUE((outcomes[0].empty() && outcomes[1] == lost) ||
              (outcomes[1].empty() && outcomes[0] == lost))
      << outcomes[0] << " | " << outcomes[1];
}

}  // namespace
}  // namespace montaro::e2e
