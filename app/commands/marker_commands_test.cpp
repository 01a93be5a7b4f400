// Marker files exported through the command from notes stored as workspace documents on the
// stand-in service, into folders of a test's own; and the refusals, which write nothing.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/review/markers/frame_rates.hpp"
#include "app/review/markers/testing/edl_reader.hpp"
#include "app/review/markers/testing/marker_notes.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "app/server/calls.hpp"
#include "json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

class MarkerCommands : public keys::test_pcs::StandInTest {
 protected:
  void SetUp() override {
    pc.sign_in(service, "ann@example.com");
    auto made = server::post_workspace(pc.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    int n = 0;
    for (const review::Note& note : review::testing::golden_notes()) {
      auto put = documents::put_workspace_doc(pc.client(), ws, "note:1-1-" + std::to_string(++n),
                                              "library", review::note_to_json(note));
      ASSERT_TRUE(put) << put.error().full_text();
    }
    // A note of a project is not one of the library's.
    review::Note elsewhere = review::testing::marker_note("note", 700, "project", "Blue", "", 0);
    elsewhere.project = "p1";
    ASSERT_TRUE(documents::put_workspace_doc(pc.client(), ws, "note:1-1-99", "project:p1",
                                             review::note_to_json(elsewhere)));
  }

  test::Answer export_to(const std::string& dest, const std::string& rate,
                         bool include_done = false,
                         const std::string& path = review::testing::k_marker_path) {
    return pc.core.call(
        "export_markers",
        "{\"workspace\":" + std::to_string(ws.value) + ",\"project\":null,\"docId\":" +
            json::quote(review::testing::k_marker_doc) + ",\"path\":" + json::quote(path) +
            ",\"rate\":" + json::quote(rate) + ",\"destDir\":" + json::quote(dest) +
            ",\"includeDone\":" + (include_done ? "true" : "false") + ",\"review\":null}");
  }
  std::vector<std::string> noted() {
    auto connection = pc.core.t.state->lock_database();
    std::vector<std::string> texts;
    auto recent = core::recent_activity(*connection, ws.value, 50);
    if (!recent) return texts;
    for (core::Activity& a : *recent) {
      if (a.kind == "noted") texts.push_back(a.text);
    }
    return texts;
  }

  keys::test_pcs::Pc pc{service};
  server::WorkspaceId ws;
  test::TempDir out;
};

TEST_F(MarkerCommands, EveryRateWritesTheGoldenFile) {
  struct Variant {
    const char* name;
    bool include_done;
    int markers;
  };
  for (const Variant variant : {Variant{"plain", false, 5}, Variant{"done", true, 6}}) {
    for (const review::FrameRate& rate : review::frame_rates()) {
      SCOPED_TRACE(std::string(rate.label) + " " + variant.name);
      const fs::path folder = out / (std::string(rate.label) + variant.name);
      fs::create_directory(folder);
      const test::Answer answer =
          export_to(folder.string(), std::string(rate.label), variant.include_done);
      ASSERT_TRUE(answer.ok) << answer.json;
      const fs::path file = folder / "A001_C002 markers.edl";
      EXPECT_EQ(answer.json, "{\"path\":" + json::quote(file.string()) +
                                 ",\"markers\":" + std::to_string(variant.markers) + "}");
      EXPECT_EQ(test::read_file(file), test::read_file(review::testing::marker_golden(
                                           MONTARO_SOURCE_DIR, rate.label, variant.name)));
      EXPECT_EQ(noted().front(), "Exported " + std::to_string(variant.markers) +
                                     " markers for A001_C002.mov (" + std::string(rate.label) +
                                     " fps)");
    }
  }
  EXPECT_EQ(noted().size(), 16u);
}

TEST_F(MarkerCommands, DoneNotesWhenAskedIntoAFolderWithSpacesAround) {
  const test::Answer answer = export_to("  " + out.path().string() + " ", "29.97", true);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_NE(answer.json.find("\"markers\":6}"), std::string::npos);
  const std::string text = test::read_file(out / "A001_C002 markers.edl");
  auto read = review::testing::read_edl(text, 30);
  ASSERT_TRUE(std::holds_alternative<review::testing::EdlFile>(read))
      << std::get<std::string>(read);
  const auto& markers = std::get<review::testing::EdlFile>(read).markers;
  ASSERT_EQ(markers.size(), 6u);
  EXPECT_EQ(markers.back().comment, "Fixed  line two (ann)");
  EXPECT_EQ(markers.back().colour, "Green");
  EXPECT_TRUE(review::testing::within_half_frame(markers.back(), 30, 3600000, 30000, 1001));
}

TEST_F(MarkerCommands, RefusalsWriteNothing) {
  test::write_file(out / "file.txt", "x");
  fs::create_symlink(out / "file.txt", out / "to-file");
  fs::create_symlink(out / "gone", out / "dangling");
  fs::create_directory(out / "kept");
  test::write_file(out / "kept" / "A001_C002 markers.edl", "mine");
  fs::create_directory(out / "empty");
  struct Case {
    const char* name;
    std::string dest, rate;
    std::string reply;
    std::string path = review::testing::k_marker_path;
  };
  const std::string folder = "Choose a folder that exists.";
  const std::string rate = "Choose the timeline's frame rate.";
  const Case cases[] = {
      {"a missing folder", (out / "missing").string(), "25", folder},
      {"a file", (out / "file.txt").string(), "25", folder},
      {"a link to a file", (out / "to-file").string(), "25", folder},
      {"a dangling link", (out / "dangling").string(), "25", folder},
      {"a relative folder", "empty", "25", folder},
      {"the folder is checked first", (out / "missing").string(), "26", folder},
      {"more digits", (out / "empty").string(), "29.970", rate},
      {"a space in front", (out / "empty").string(), " 25", rate},
      {"a comma", (out / "empty").string(), "29,97", rate},
      {"nothing timed on that file", (out / "empty").string(), "25",
       "No notes or flags with a time on this file yet.", "Day 1/none.mov"},
      {"a file of that name", (out / "kept").string(), "25",
       "There is already a file named \"A001_C002 markers.edl\" in that folder. Move or rename "
       "it, then export again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = export_to(c.dest, c.rate, false, c.path);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
  }
  EXPECT_EQ(test::read_file(out / "kept" / "A001_C002 markers.edl"), "mine");
  EXPECT_TRUE(fs::is_empty(out / "empty"));
  EXPECT_EQ(fs::file_size(out / "file.txt"), 1u);
  EXPECT_TRUE(noted().empty());
}

TEST_F(MarkerCommands, AServiceRefusalIsAnsweredAndWritesNothing) {
  ws = server::WorkspaceId(ws.value + 1000);  // not a workspace of this account
  const test::Answer answer = export_to(out.path().string(), "25");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json, json::quote("No notes or flags with a time on this file yet."));
  EXPECT_TRUE(fs::is_empty(out.path()));
  EXPECT_TRUE(noted().empty());
}

TEST_F(MarkerCommands, ALinkToAFolderIsFollowed) {
  fs::create_directory(out / "real");
  fs::create_directory_symlink(out / "real", out / "link");
  const test::Answer answer = export_to((out / "link").string(), "60");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(fs::is_regular_file(out / "real" / "A001_C002 markers.edl"));
}

}  // namespace
}  // namespace montaro::commands
