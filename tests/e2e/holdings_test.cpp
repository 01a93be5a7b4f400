// Who holds what across two running programs: A shares two folders of a project, B downloads one
// of them, and both PCs' answers to who_has and file_holders are the same picture seen from each
// side.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "json/writer.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HoldingsAcrossPcs : public test::ProgramTest {
 protected:
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

TEST_F(HoldingsAcrossPcs, BothPcsSeeTheSharerAndTheCopyOfOneFolder) {
  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, a, b, "Film");
  const std::string project =
      a.call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 1\"}")
          .as_string();

  const fs::path footage = dir / "a-files" / "Footage";
  test::put_settled_file(footage / "Day1/A001.mov", std::string(3000, 'a'));
  test::put_settled_file(footage / "Day1/A002.mov", std::string(2000, 'b'));
  test::put_settled_file(footage / "notes.txt", "slate 12");
  // A second folder of the project that B never downloads.
  const fs::path sound = dir / "a-files" / "Sound";
  test::put_settled_file(sound / "mix.wav", std::string(700, 's'));
  std::vector<test::SharedFolder> shared(2);
  shared[0] = {.what = "Footage", .folder = footage, .files = 3, .bytes = 5008, .project = project};
  shared[1] = {.what = "Sound", .folder = sound, .files = 1, .bytes = 700, .project = project};
  test::share_and_wait(a, b, ws, shared);
  b.call("set_downloads_folder", "{\"path\":" + json::quote((dir / "b-downloads").string()) + "}");
  test::download_whole(b, ws, shared[0], 300s);

  const std::string which =
      "{\"workspace\":" + std::to_string(ws) + ",\"project\":" + json::quote(project) + "}";
  // The device names begin with this machine's name.
  const std::regex device(R"re("device":"[^"]*\(([AB])\)")re");
  auto seen = [&](test::ProgramPc& pc, const std::string& command) {
    const std::string answer = test::replace_all(
        test::replace_all(pc.call(command, which).dump(), shared[0].doc_id, "FOOTAGE"),
        shared[1].doc_id, "SOUND");
    return std::regex_replace(answer, device, R"re("device":"PC ($1)")re");
  };
  auto golden = [](const std::string& name) {
    return test::read_file(fs::path(MONTARO_SOURCE_DIR) / "tests/e2e/testdata" / name);
  };
  auto answers = [&] {
    std::string all;
    for (test::ProgramPc* pc : {&a, &b}) {
      const std::string name = pc == &a ? "A" : "B";
      all += name + " who_has: " + seen(*pc, "who_has") + "\n";
      all += name + " file_holders: " + seen(*pc, "file_holders") + "\n";
    }
    return all;
  };
  // B's storage service reports its copy within a cycle of the download's end; a report made
  // while the download ran may show part of it until then.
  const std::string expected = golden("holdings_across_pcs.txt");
  std::string last;
  test::wait_until(
      "both PCs see the whole copy", 300s,
      [&] {
        last = answers();
        return last == expected;
      },
      [&] { return last; });
}

}  // namespace
}  // namespace montaro::e2e
