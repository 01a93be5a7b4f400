// A project edited the file way, from a PC without a Resolve library: A takes the project, picks
// an exported .drp through the chooser and sends it as the next version, the media paths of its
// project folder in the form every PC maps to its own folders; B downloads it and opens it with
// B's own copies.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/resolve/drp_file.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "json/writer.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/share_pc.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ResolveFileWay : public test::ProgramTest {
 protected:
  const fs::path record = dir / "opened";
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
  test::EnvGuard no_support{"MONTARO_RESOLVE_SUPPORT", std::nullopt};
  test::EnvGuard no_lut{"MONTARO_RESOLVE_LUT", std::nullopt};
  test::EnvGuard no_prefs{"MONTARO_RESOLVE_PREFS", std::nullopt};
  test::EnvGuard period{"MONTARO_CHECKOUT_PERIOD_MS", "100"};
};

TEST_F(ResolveFileWay, SentFromAPcWithoutALibraryAndOpenedOnTheOther) {
  test::write_file(dir / "opener",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  fs::permissions(dir / "opener", fs::perms::owner_all);
  test::EnvGuard opener("MONTARO_OPEN_PROGRAM", (dir / "opener").string());
  const fs::path answers = dir / "file-answers";
  test::write_file(answers, "");

  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service, {"--test-file-answers", answers.string()});
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, a, b, "Film");
  const std::string project =
      a.call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 1\"}")
          .as_string();
  a.call("set_downloads_folder", "{\"path\":" + json::quote((dir / "a-downloads").string()) + "}");
  b.call("set_downloads_folder", "{\"path\":" + json::quote((dir / "b-downloads").string()) + "}");
  const std::string which =
      "{\"workspace\":" + std::to_string(ws) + ",\"project\":" + json::quote(project);

  // A's footage in the project's folder, which Montaro shares by itself.
  ASSERT_TRUE(a.call("keep_project_folder", which + "}").is_null());
  const fs::path folder = test::text_at(a.call("project_folder", which + "}"), "path");
  const fs::path footage = folder / "Footage";
  test::write_aged_file(footage / "Day1/A001.mov", 1024, 'c');
  test::SharedFolder project_folder{.what = "A's project folder"};
  std::string last;
  test::wait_until(
      "B lists A's project folder whole", 300s,
      [&] {
        project_folder.doc_id = test::text_at(a.call("project_folder", which + "}"), "docId");
        const json::Value list =
            b.call("list_workspace_shares", "{\"workspace\":" + std::to_string(ws) + "}");
        last = list.dump().substr(0, 2000);
        const json::Value* row =
            test::row_with(list, "docId", json::Value::make_string(project_folder.doc_id));
        return row != nullptr && test::int_at(*row, "files") == 1 &&
               test::int_at(*row, "pending") == 0;
      },
      [&] { return last; });
  EXPECT_FALSE(
      test::at(test::at(a.call("project_versions", which + "}"), "library"), "ready").as_bool());

  // A takes the project and sends an export written with A's paths, picked through the chooser.
  a.call("take_project", which + ",\"takeOver\":false,\"version\":null}");
  const fs::path exported = dir / "a-files" / "Exports" / "Cut.drp";
  resolve::testing::DrpFixtureEntry xml;
  xml.name = "project.xml";
  xml.text = resolve::testing::drp_project_xml(
      {(footage / "Day1/A001.mov").string()},
      {resolve::testing::drp_clip_hex({(footage / "Day1").string(), "A001.mov"})});
  const std::string bytes = resolve::testing::drp_fixture_bytes({xml});
  test::put_file(exported, bytes);
  test::write_file(answers, exported.string() + "\n");
  const json::Value picked = a.call("pick_project_file");
  ASSERT_TRUE(picked.is_string()) << picked.dump();
  EXPECT_EQ(picked.as_string(), exported.string());
  const json::Value sent =
      a.call("send_version",
             which + ",\"file\":" + json::quote(picked.as_string()) + ",\"handBack\":true}");
  const std::string version = test::text_at(sent, "name");
  EXPECT_EQ(version, "Ep 1 v1 (A).drp");
  EXPECT_EQ(test::int_at(sent, "remapped"), 2);
  EXPECT_TRUE(test::at(sent, "outside").items().empty());
  EXPECT_TRUE(test::at(sent, "handedBack").as_bool());
  EXPECT_EQ(test::read_file(exported), bytes);
  auto portable = resolve::drp_media_paths(test::read_file(test::text_at(sent, "file")));
  ASSERT_TRUE(portable) << portable.error().full_text();
  ASSERT_EQ(portable->timeline_paths.size(), 1u);
  const std::string written = *portable->timeline_paths.begin();
  EXPECT_TRUE(written.starts_with("C:\\Montaro project files\\share-")) << written;
  EXPECT_TRUE(written.ends_with("\\Day1\\A001.mov")) << written;
  EXPECT_EQ(portable->media_pool_paths, (std::set<std::string>{written}));

  // B finds the version in A's versions folder and downloads it with the footage; A's service
  // ends the hand-back once the version is listed.
  test::SharedFolder versions{.what = "A's versions"};
  test::wait_until(
      "B lists A's version", 300s,
      [&] {
        const json::Value view = b.call("project_versions", which + "}");
        last = view.dump().substr(0, 3000);
        for (const json::Value& row : test::at(view, "versions").items()) {
          if (test::text_at(row, "name") != version) continue;
          versions.doc_id = test::text_at(row, "docId");
          return test::at(view, "holder").is_null();
        }
        return false;
      },
      [&] { return last; });
  const fs::path footage_here = test::download_whole(b, ws, project_folder, 300s) / "Footage";
  test::download_whole(b, ws, versions, 300s);

  // B opens it: every media path under B's own copy of the footage, handed to the opener.
  const json::Value opened =
      b.call("open_in_resolve", "{\"workspace\":" + std::to_string(ws) +
                                    ",\"doc\":" + json::quote(versions.doc_id) +
                                    ",\"path\":" + json::quote(version) + "}");
  const fs::path copy = test::text_at(opened, "file");
  EXPECT_EQ(copy.filename(), version);
  EXPECT_TRUE(test::at(opened, "launched").as_bool());
  auto media = resolve::drp_media_paths(test::read_file(copy));
  ASSERT_TRUE(media) << media.error().full_text();
  const std::string clip_here = (footage_here / "Day1/A001.mov").string();
  EXPECT_EQ(media->timeline_paths, (std::set<std::string>{clip_here}));
  EXPECT_EQ(media->media_pool_paths, (std::set<std::string>{clip_here}));
  EXPECT_EQ(test::read_file(record), copy.string() + "\n");
}

}  // namespace
}  // namespace montaro::e2e
