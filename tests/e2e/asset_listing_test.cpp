// The files browser's listing across two running programs: A shares a folder of a project with
// its edit, a library folder and artifacts; B downloads the project's folder and the artifacts,
// lists all three places against golden copies, installs a LUT into its Resolve folder, and both
// PCs see the tags either one sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/resolve/testing/drp_fixture.hpp"
#include "engine/blobs/hash.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/writer.hpp"
#include "tests/support/own_resolve.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both programs take B's Resolve folders.
class AssetsAcrossPcs : protected test::OwnResolve, public test::ProgramTest {
 protected:
  // Port 0 lets the system pick a free port for each program, so both can listen on one machine.
  // As a fixture member it is set before the test body starts either of them.
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

constexpr std::string_view k_warm = "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n";

TEST_F(AssetsAcrossPcs, BListsWhatAShares) {
  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, a, b, "Film");
  const std::string project =
      a.call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 12\"}")
          .as_string();

  const fs::path files = dir / "a-files";
  // The edit names its media by A's absolute paths: a clip beside it, a song in the library, a LUT
  // among the artifacts, and /nowhere/Lost.mov, which nothing here writes.
  const std::string drp = resolve::testing::drp_fixture_bytes({resolve::testing::drp_part(
      "project.xml",
      resolve::testing::drp_project_xml(
          {(files / "Edit/Footage/A001.mov").string(), (files / "Library/Music/Song.wav").string(),
           (files / "Looks/Warm.cube").string(), "/nowhere/Lost.mov"},
          {}))});
  test::put_settled_file(files / "Edit/Final edit.drp", drp);
  test::put_settled_file(files / "Edit/Footage/A001.mov", "frames of A001");
  test::put_settled_file(files / "Library/Music/Song.wav", "a song");
  test::put_settled_file(files / "Library/Logos/Logo.png", "a logo");
  test::put_settled_file(files / "Looks/Warm.cube", k_warm);
  test::put_settled_file(files / "Looks/Pack.drfx", "a template bundle");
  test::put_settled_file(files / "Looks/Lower Third.setting", "{ Tools = {} }");
  std::vector<test::SharedFolder> shared(3);
  // The counts and sums must match the files written above, so a changed file needs a changed sum;
  // here it is the .drp plus the 14 bytes of "frames of A001".
  shared[0] = {.what = "Edit",
               .folder = files / "Edit",
               .files = 2,
               .bytes = drp.size() + 14,
               .project = project};
  shared[1] = {.what = "Library", .folder = files / "Library", .files = 2, .bytes = 12};
  // The LUT's 26 bytes, the bundle's 17 and the setting's 14 make 57. The project is the word
  // "artifacts" instead of an id.
  shared[2] = {.what = "Looks",
               .folder = files / "Looks",
               .files = 3,
               .bytes = k_warm.size() + 17 + 14,
               .project = "artifacts"};
  test::share_and_wait(a, b, ws, shared);
  b.call("set_downloads_folder", "{\"path\":" + json::quote((dir / "b-downloads").string()) + "}");
  // B fetches the edit and the artifacts but not the library, so the listings cover folders with
  // and without a download. The Looks download must finish before the install further down.
  test::download_whole(b, ws, shared[0], 300s);
  test::download_whole(b, ws, shared[2], 300s);

  // The asset is named by the BLAKE3 hash of its content, so either PC can tag a file without
  // knowing where the other keeps it. The place is spliced in as raw JSON: callers pass null bare
  // and a project id already quoted.
  auto tag = [&](test::ProgramPc& pc, const std::string& place, std::string_view content,
                 const char* name, const char* text) {
    pc.call("set_tag", "{\"workspace\":" + std::to_string(ws) + ",\"project\":" + place +
                           ",\"asset\":" + json::quote(engine::blobs::blake3_of(content).to_hex()) +
                           ",\"name\":" + json::quote(name) + ",\"tag\":" + json::quote(text) +
                           ",\"on\":true}");
  };
  tag(a, "null", "a song", "Song.wav", "Music");
  tag(b, json::quote(project), "frames of A001", "A001.mov", "b-roll");

  // What differs from run to run: the share ids, the files' times (an hour before the run), the
  // project's id and the .drp, whose media paths name A's folders.
  const std::regex share_id(R"(share:[0-9]+:[0-9]+)");
  const std::regex modified(R"("modifiedMs":[0-9]+)");
  auto listed = [&](test::ProgramPc& pc, const std::string& place) {
    const test::Reply reply = pc.raw(
        "list_assets", "{\"workspace\":" + std::to_string(ws) + ",\"project\":" + place + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::string text = std::regex_replace(reply.body, share_id, "share:A:N");
    text = std::regex_replace(text, modified, "\"modifiedMs\":0");
    // The key in front and the comma behind make the pattern match the whole number: a .drp of 512
    // bytes can't touch a size of 5120.
    text = test::replace_all(std::move(text), "\"size\":" + std::to_string(drp.size()) + ",",
                             "\"size\":\"<drp>\",");
    text = test::replace_all(std::move(text), engine::blobs::blake3_of(drp).to_hex(), "<drp>");
    // One asset per line keeps a golden mismatch readable; the golden files have to be broken at
    // the same places.
    return test::replace_all(std::move(text), "},{\"docId\"", "},\n{\"docId\"");
  };
  auto golden = [](const char* name) {
    std::string text = test::read_file(fs::path(MONTARO_SOURCE_DIR) / "tests/e2e/testdata" / name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  // These comparisons come before the install, which changes the LUT's install field in the
  // artifacts listing.
  EXPECT_EQ(listed(b, "null"), golden("assets_library.json"));
  EXPECT_EQ(listed(b, "\"artifacts\""), golden("assets_artifacts.json"));
  EXPECT_EQ(listed(b, json::quote(project)), golden("assets_project.json"));
  // A sees B's tag, and its own.
  const std::string on_a = listed(a, json::quote(project));
  // The first tag follows the file's extension and no tag call here sets it; the one set by hand
  // comes after it.
  EXPECT_NE(on_a.find("\"tags\":[\"mov\",\"b-roll\"]"), std::string::npos) << on_a;
  EXPECT_NE(on_a.find("\"tags\":[\"wav\",\"Music\"]"), std::string::npos) << on_a;

  // B installs the downloaded LUT once; a link planted where the copy is made redirects nothing.
  test::put_file(dir / "b-elsewhere/victim.cube", "precious");
  const std::string before =
      engine::blobs::sha256_file_hex(dir / "b-elsewhere/victim.cube").value();
  fs::create_directories(resolve / "LUT/Montaro");
  // Writing to this name through the link would put the LUT's text over "precious", and the hash
  // taken before the install would no longer match the one taken after it.
  fs::create_symlink(dir / "b-elsewhere/victim.cube",
                     resolve / "LUT/Montaro/Warm.cube.montaro-partial");
  const std::string install = "{\"workspace\":" + std::to_string(ws) +
                              ",\"doc\":" + json::quote(shared[2].doc_id) +
                              ",\"path\":\"Warm.cube\"}";
  const json::Value installed = b.call("install_artifact", install);
  EXPECT_EQ(test::text_at(installed, "target"), (resolve / "LUT/Montaro/Warm.cube").string());
  EXPECT_EQ(test::read_file(resolve / "LUT/Montaro/Warm.cube"), k_warm);
  EXPECT_EQ(engine::blobs::sha256_file_hex(dir / "b-elsewhere/victim.cube").value(), before);
  const test::Reply again = b.raw("install_artifact", install);
  EXPECT_NE(again.status, 200);
  EXPECT_EQ(
      again.body,
      json::quote("A file named Warm.cube is already installed there. Nothing was replaced."));
  const std::string after = listed(b, "\"artifacts\"");
  const std::size_t warm = after.find("\"name\":\"Warm.cube\"");
  ASSERT_NE(warm, std::string::npos);
  // The first install key after the LUT's name is its own, so both searches must land on the same
  // spot. With another value there, the first search would run on to a later asset or find
  // nothing.
  EXPECT_EQ(after.find("\"install\":\"installed\"", warm), after.find("\"install\":", warm));
}

}  // namespace
}  // namespace montaro::e2e
