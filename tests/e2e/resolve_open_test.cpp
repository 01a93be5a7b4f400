// A Resolve project shared by one running program and opened on another: A shares its footage
// and a .drp written with A's paths, B downloads both, asks what is here, and opens a copy whose
// media paths lie under B's folders; a copy B changed is kept aside, and A's hold on the project
// refuses the opening unless B only looks.

#include <gtest/gtest.h>

#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "json/records.hpp"
#include "json/writer.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ResolveAcrossPcs : public test::ProgramTest {
 protected:
  const fs::path record = dir / "opened";
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
  test::EnvGuard no_support{"MONTARO_RESOLVE_SUPPORT", std::nullopt};
  test::EnvGuard no_lut{"MONTARO_RESOLVE_LUT", std::nullopt};
  test::EnvGuard no_prefs{"MONTARO_RESOLVE_PREFS", std::nullopt};
};

TEST_F(ResolveAcrossPcs, BOpensAsProjectWithItsOwnCopiesOfTheMedia) {
  test::write_file(dir / "opener",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  fs::permissions(dir / "opener", fs::perms::owner_all);
  test::EnvGuard opener("MONTARO_OPEN_PROGRAM", (dir / "opener").string());

  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, a, b, "Film");
  const std::string project =
      a.call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 1\"}")
          .as_string();

  // A's project, edited on A's PC: its paths are A's.
  const fs::path footage = dir / "a-files" / "Footage";
  const std::string clip(1024, 'c');
  test::put_settled_file(footage / "Day1/A001.mov", clip);
  resolve::testing::DrpFixtureEntry xml;
  xml.name = "project.xml";
  xml.text = resolve::testing::drp_project_xml(
      {(footage / "Day1/A001.mov").string()},
      {resolve::testing::drp_clip_hex({(footage / "Day1").string(), "A001.mov"})});
  const fs::path edits = dir / "a-files" / "Edits";
  test::put_settled_file(edits / "Edit.drp", resolve::testing::drp_fixture_bytes({xml}));

  std::vector<test::SharedFolder> shared(2);
  shared[0] = {.what = "Footage", .folder = footage, .files = 1, .bytes = clip.size()};
  shared[1] = {.what = "Edits",
               .folder = edits,
               .files = 1,
               .bytes = fs::file_size(edits / "Edit.drp"),
               .project = project};
  test::share_and_wait(a, b, ws, shared);
  b.call("set_downloads_folder", "{\"path\":" + json::quote((dir / "b-downloads").string()) + "}");
  test::download_whole(b, ws, shared[1], 120s);

  const std::string file_args = "{\"workspace\":" + std::to_string(ws) +
                                ",\"doc\":" + json::quote(shared[1].doc_id) +
                                ",\"path\":\"Edit.drp\"";
  auto check = [&] {
    return test::replace_all(b.call("resolve_check", file_args + "}").dump(), shared[0].doc_id,
                             "FOOTAGE");
  };
  std::string seen = "before: " + check() + "\n";
  EXPECT_NE(b.raw("open_in_resolve", file_args + "}").body.find("1 clip isn't on this PC yet"),
            std::string::npos);
  const fs::path footage_here = test::download_whole(b, ws, shared[0], 120s);
  seen += "after: " + check() + "\n";
  EXPECT_EQ(seen, test::read_file(fs::path(MONTARO_SOURCE_DIR) / "tests/e2e/testdata" /
                                  "resolve_check.txt"));

  // The copy: every media path under B's own copy of the footage, handed to the opener, logged.
  const json::Value opened = b.call("open_in_resolve", file_args + "}");
  const fs::path copy = test::text_at(opened, "file");
  EXPECT_EQ(copy.filename(), "Edit.drp");
  EXPECT_EQ(copy.parent_path().filename(), "Resolve projects");
  EXPECT_TRUE(test::at(opened, "launched").as_bool());
  EXPECT_EQ(test::int_at(opened, "remappedPaths"), 2);
  auto media = resolve::drp_media_paths(test::read_file(copy));
  ASSERT_TRUE(media) << media.error().full_text();
  const std::string clip_here = (footage_here / "Day1/A001.mov").string();
  EXPECT_EQ(media->timeline_paths, (std::set<std::string>{clip_here}));
  EXPECT_EQ(media->media_pool_paths, (std::set<std::string>{clip_here}));
  EXPECT_EQ(test::read_file(record), copy.string() + "\n");
  EXPECT_NE(b.call("activity_feed").dump().find("Opened Edit.drp in Resolve, remapped for this PC"),
            std::string::npos);

  // Changed in Resolve, the copy moves aside before the next one is written.
  const std::string written = test::read_file(copy);
  test::write_file(copy, written + "saved in Resolve");
  b.call("open_in_resolve", file_args + "}");
  EXPECT_EQ(test::read_file(copy.parent_path() / "Edit (kept 1).drp"),
            written + "saved in Resolve");

  // A takes the project on a laptop A's PC approved, which seals its hold: B is refused, unless
  // B only looks.
  keys::test_pcs::Pc a_laptop(service);
  a_laptop.sign_in(service, "a@example.com");
  ASSERT_TRUE(test::key_round(a_laptop.core, {}));  // the laptop's device key goes up
  const auto laptop_id = core::read_server_device_id(*a_laptop.core.t.state);
  ASSERT_TRUE(laptop_id);
  a.call("e2e_allow_device", "{\"device\":" + std::to_string(*laptop_id) + "}");
  auto round = test::key_round(a_laptop.core, {});
  ASSERT_TRUE(round && round->state == "ready") << (round ? round->state : "failed");
  auto locked = documents::put_workspace_doc(
      a_laptop.client(), server::WorkspaceId(ws), "lock:" + project, "project:" + project,
      R"({"email":"a@example.com","deviceName":"A's laptop","sinceMs":1,"version":null})");
  ASSERT_TRUE(locked) << locked.error().full_text();
  ASSERT_TRUE(locked->body.starts_with("e1:")) << locked->body;
  std::string refused;
  test::wait_until(
      "B sees A's hold", 60s,
      [&] {
        refused = b.raw("open_in_resolve", file_args + "}").body;
        return refused.find("has this project now") != std::string::npos;
      },
      [&] { return refused; });
  EXPECT_EQ(refused, json::quote("A has this project now. Open it only to look (your changes "
                                 "wouldn't reach anyone), or ask A to send it back."));
  EXPECT_EQ(b.raw("open_in_resolve", file_args + ",\"lookOnly\":true}").status, 200);
}

}  // namespace
}  // namespace montaro::e2e
