// A project folder across two running programs: A's folder gets its automatic share by itself,
// a file A adds later reaches B's listing of it, and with sharing of added files off the share
// goes and a new file stays on A; a move of the folder to another file system while B downloads
// from it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include <unistd.h>

#include "engine/blobs/sha256_file.hpp"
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

class ProjectFolderAcrossPcs : public test::ProgramTest {
 protected:
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

// Both programs signed in, A's workspace "Film" with B in it, its project "Ep 1", and A's
// downloads folder, below which the project folder goes.
class Pcs {
 public:
  Pcs(const fs::path& program, const fs::path& dir)
      : service_(dir / "service"),
        a_("A", program, dir / "a", service_),
        b_("B", program, dir / "b", service_) {
    a_.sign_in(service_, "a@example.com");
    b_.sign_in(service_, "b@example.com");
    ws_ = test::workspace_of_two(a_, b_, "Film");
    project_ =
        a_.call("create_project", "{\"workspace\":" + std::to_string(ws_) + ",\"name\":\"Ep 1\"}")
            .as_string();
    a_.call("set_downloads_folder",
            "{\"path\":" + json::quote((dir / "a-downloads").string()) + "}");
    which_ =
        "{\"workspace\":" + std::to_string(ws_) + ",\"project\":" + json::quote(project_) + "}";
  }
  // A, B, the workspace, the project and the arguments naming it.
  std::tuple<test::ProgramPc&, test::ProgramPc&, std::int64_t&, std::string&, std::string&>
  parts() {
    return {a_, b_, ws_, project_, which_};
  }

 private:
  test::StandInService service_;
  test::ProgramPc a_, b_;
  std::int64_t ws_ = 0;
  std::string project_, which_;
};

// The paths of A's share of the project folder as B lists it; none while B lists no such share.
std::optional<std::set<std::string>> listed_on_b(test::ProgramPc& b, std::int64_t ws,
                                                 const std::string& doc_id, std::string& last) {
  const json::Value list =
      b.call("list_workspace_shares", "{\"workspace\":" + std::to_string(ws) + "}");
  last = list.dump().substr(0, 2000);
  const json::Value* row = test::row_with(list, "docId", json::Value::make_string(doc_id));
  if (row == nullptr) return std::nullopt;
  std::set<std::string> paths;
  for (const json::Value& item : test::at(*row, "catalog").items())
    paths.insert(test::text_at(item, "path"));
  return paths;
}

TEST_F(ProjectFolderAcrossPcs, AddedFilesReachTheTeamWhileSharingIsOn) {
  Pcs pcs(*program, dir.path());
  auto [a, b, ws, project, which] = pcs.parts();

  // First use: A keeps the folder Montaro proposes, which makes it; the service shares it.
  a.call("keep_project_folder", which);
  std::string last;
  std::string doc_id;
  fs::path folder;
  test::wait_until(
      "A's project folder has its automatic share", 300s,
      [&] {
        const json::Value view = a.call("project_folder", which);
        last = view.dump();
        if (test::at(view, "docId").is_null()) return false;
        doc_id = test::text_at(view, "docId");
        folder = test::text_at(view, "path");
        return true;
      },
      [&] { return last; });
  EXPECT_EQ(folder, dir / "a-downloads" / "Film" / "Ep 1");

  test::put_file(folder / "Cuts" / "rough.mov", std::string(4096, 'r'));
  test::wait_until(
      "B lists the file A added", 300s,
      [&] {
        auto paths = listed_on_b(b, ws, doc_id, last);
        return paths && paths->contains("Cuts/rough.mov");
      },
      [&] { return last; });

  // Sharing off: the automatic share goes, and what A adds now stays on A.
  a.call("share_added_files", "{\"workspace\":" + std::to_string(ws) +
                                  ",\"project\":" + json::quote(project) + ",\"on\":false}");
  test::put_file(folder / "private.txt", "mine");
  test::wait_until(
      "B no longer lists A's project folder", 300s,
      [&] { return !listed_on_b(b, ws, doc_id, last); }, [&] { return last; });
  const json::Value view = a.call("project_folder", which);
  EXPECT_FALSE(test::at(view, "shareAdded").as_bool());
  EXPECT_TRUE(test::at(view, "docId").is_null());
  EXPECT_TRUE(fs::exists(folder / "private.txt"));
}

// A moves the project folder to another file system while B downloads from it: the download
// ends whole, every file is at the new place, and the link left at the old place goes once the
// share has published from there.
TEST_F(ProjectFolderAcrossPcs, AMoveToAnotherDriveLeavesBsDownloadWhole) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm to move to";
  // The other file system: a folder of the test's own on the machine's tmpfs.
  struct ShmDir {
    fs::path path = fs::path("/dev/shm") / ("montaro-move-" + std::to_string(::getpid()));
    ShmDir() { fs::create_directories(path); }
    ~ShmDir() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } other_drive;
  Pcs pcs(*program, dir.path());
  auto [a, b, ws, project, which] = pcs.parts();
  b.call("set_downloads_folder", "{\"path\":" + json::quote((dir / "b-downloads").string()) + "}");
  const fs::path old_folder = a.call("keep_project_folder", which).is_null()
                                  ? fs::path(test::text_at(a.call("project_folder", which), "path"))
                                  : fs::path();
  ASSERT_FALSE(old_folder.empty());
  // Large enough that B is still fetching when the move begins on a quick machine.
  test::write_aged_file(old_folder / "Cuts" / "long take.mov", 192u << 20, 'l');
  test::put_file(old_folder / "notes.txt", "keep the second half");

  std::string last, doc_id;
  test::wait_until(
      "B lists A's two files", 300s,
      [&] {
        const json::Value view = a.call("project_folder", which);
        if (test::at(view, "docId").is_null()) return false;
        doc_id = test::text_at(view, "docId");
        auto paths = listed_on_b(b, ws, doc_id, last);
        return paths && paths->size() == 2;
      },
      [&] { return last; });

  const std::string place_args =
      "\"workspace\":" + std::to_string(ws) + ",\"docId\":" + json::quote(doc_id);
  const std::string dest = b.call("download_target", "{" + place_args + "}").as_string();
  const json::Value pull =
      b.call("start_pull", "{\"dest\":" + json::quote(dest) + "," + place_args + "}");
  test::wait_until(
      "B's download runs", 120s,
      [&] {
        const json::Value* row = test::row_with(b.call("list_pulls"), "id", pull);
        last = row ? row->dump() : "not listed";
        return row && test::text_at(*row, "status") != "queued";
      },
      [&] { return last; });

  const fs::path new_folder = other_drive.path / "Ep 1";
  const json::Value moved =
      a.call("set_project_folder", "{\"workspace\":" + std::to_string(ws) +
                                       ",\"project\":" + json::quote(project) +
                                       ",\"path\":" + json::quote(new_folder.string()) + "}");
  EXPECT_EQ(test::int_at(moved, "files"), 2) << moved.dump();
  EXPECT_EQ(test::read_file(new_folder / "notes.txt"), "keep the second half");
  // The link left at the old place may already be gone if the share published from the new one
  // quickly; a folder of files must never stay.
  EXPECT_TRUE(fs::is_symlink(old_folder) || !fs::exists(fs::symlink_status(old_folder)))
      << "only a link may stay at the old place";

  test::wait_until(
      "B's download ends", 600s,
      [&] {
        const json::Value* row = test::row_with(b.call("list_pulls"), "id", pull);
        last = row ? row->dump() : "not listed";
        if (row && test::text_at(*row, "status") == "failed")
          throw test::ProgramsFailed("the download failed: " + last);
        return row && test::text_at(*row, "status") == "done";
      },
      [&] { return last; });
  const auto here = engine::blobs::sha256_file_hex(fs::path(dest) / "Cuts" / "long take.mov");
  const auto there = engine::blobs::sha256_file_hex(new_folder / "Cuts" / "long take.mov");
  ASSERT_TRUE(here && there);
  EXPECT_EQ(*here, *there);

  test::wait_until(
      "the link at the old place goes once the share has settled", 600s,
      [&] { return !fs::exists(fs::symlink_status(old_folder)); },
      [&] { return std::string("still a link: ") + old_folder.string(); });
  EXPECT_TRUE(fs::is_regular_file(new_folder / "Cuts" / "long take.mov"));
}

}  // namespace
}  // namespace montaro::e2e
