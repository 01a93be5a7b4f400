/*
 * Checks the delete_preview and workspace_local_folders commands by their exact JSON replies, and
 * that the scope of activity_feed may be left out. The preview tests use the shared items of their
 * fixture on the test service, while the folder test fills the share table of a core of its own.
 * Refusals are checked both for their text and for how far the command got.
 */
#include "app/workspace/deletion_preview.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/core/app_state.hpp"
#include "app/workspace/item_lookup.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::workspace {
namespace {

class DeletePreviewCommand : public testing::SharedItemsTest {
 protected:
  // with_projects goes in as raw JSON, so callers pass "true" or "false" as text.
  test::Answer preview(Pc& pc, const std::string& item, const std::string& with_projects) {
    return pc.core.call("delete_preview", "{\"workspace\":" + std::to_string(ws.value) +
                                              ",\"item\":" + json::quote(item) +
                                              ",\"withProjects\":" + with_projects + "}");
  }
};

TEST_F(DeletePreviewCommand, WhatDeletingWouldTouch) {
  test::Answer answer = preview(ann, "series:s1", "true");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The golden file may end in newlines, which the reply doesn't have, so they are cut before
  // comparing.
  std::string golden = test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) /
                                       "app/workspace/testdata" / "delete_preview.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  // ann_share is the start of this PC's share document ids and holds a device id. Such an id gets
  // into the reply when an announcement can't be read, because the folder is then named by its
  // document id.
  EXPECT_EQ(std::regex_replace(answer.json, std::regex(ann_share), "share:ANN:"), golden);

  struct {
    std::string item, with_projects, reply;
  } cases[] = {
      // Without its projects a series still names them, but only its own shares count.
      {"series:s1", "false",
       R"({"projects":["Ep 1","Ep 2"],"folders":["Series stills"],"otherPcFolders":["Bob's series"]})"},
      {"project:p2", "false", R"({"projects":[],"folders":[],"otherPcFolders":["Bob's Ep 2"]})"},
      {"series:empty", "true", R"({"projects":[],"folders":[],"otherPcFolders":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item + " " + c.with_projects);
    answer = preview(ann, c.item, c.with_projects);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, c.reply);
  }
}

TEST_F(DeletePreviewCommand, Refusals) {
  const std::size_t mark = requests().size();
  test::Answer answer = preview(bob, "series:s1", "true");
  EXPECT_EQ(answer.json, json::quote(std::string(k_not_creator)));
  // The creator check comes before the documents are read, so Bob's refused call must not have
  // asked for any.
  const std::vector<std::string> sent = requests();
  for (std::size_t i = mark; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].find("/docs"), std::string::npos) << sent[i];
  }
  EXPECT_EQ(preview(ann, "project:gone", "true").json, json::quote(std::string(k_no_such_item)));
  // This document exists, so the lookup finds it and refuses it for its prefix. An id that isn't
  // there gets the other text, as for project:gone.
  EXPECT_EQ(preview(ann, ann_share + "1", "true").json, json::quote(std::string(k_not_an_item)));
  // The argument check refuses before anything runs.
  for (const std::string& args :
       {"{\"workspace\":" + std::to_string(ws.value) + ",\"item\":\"series:s1\"}",
        "{\"workspace\":" + std::to_string(ws.value) +
            ",\"item\":\"series:s1\",\"withProjects\":\"yes\"}",
        "{\"workspace\":" + std::to_string(ws.value) +
            ",\"item\":\"series:s1\",\"withProjects\":null}"}) {
    SCOPED_TRACE(args);
    answer = ann.core.call("delete_preview", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.json.find("withProjects"), std::string::npos) << answer.json;
  }
}

TEST(WorkspaceLocalFolders, ThisPcsFoldersOfTheWorkspaceByTheirBytes) {
  test::CommandCore core(std::nullopt);
  {
    auto held = test::hold_shares(core.app);
    // The workspace is optional, to cover a share that belongs to none.
    const auto add = [&](std::int64_t id, std::optional<std::int64_t> workspace, std::string folder,
                         std::optional<std::string> project = std::nullopt) {
      core::ShareEntry& entry = (*held)[id];
      entry.workspace_id = workspace;
      entry.folder = std::move(folder);
      entry.project = std::move(project);
    };
    add(1, 8, "c:\\a");
    add(2, 8, "D:\\b");
    add(3, 8, "C:\\Footage", "p1");
    add(4, 8, "C:\\Footage", "p2");
    add(5, 9, "C:\\Other workspace");
    add(6, std::nullopt, "C:\\No workspace");
    // Two bytes that can't be UTF-8, each turned into its own replacement character. The literal
    // is split so that the "c" of "clips" isn't read as part of the hex escape.
    add(7, 8,
        "/home/ann/\xFF\xFE"
        "clips");
  }
  // By bytes "/" (0x2F) comes before "C" and "D", and these before "c" (0x63). C:\Footage appears
  // twice, once for each project that shares it.
  EXPECT_EQ(core.call("workspace_local_folders", R"({"workspace":8})").json,
            R"(["/home/ann/��clips","C:\\Footage","C:\\Footage","D:\\b","c:\\a"])");
  EXPECT_EQ(core.call("workspace_local_folders", R"({"workspace":10})").json, "[]");
  EXPECT_FALSE(core.call("workspace_local_folders", "{}").ok);
}

// The feed's scope may be left out or null (everything); a scope that is no Scope is refused.
TEST_F(DeletePreviewCommand, TheActivityFeedsScopeIsOptional) {
  for (const std::string& args : {std::string("{}"), std::string(R"({"scope":null})"),
                                  std::string(R"({"scope":{"kind":"all"}})")}) {
    SCOPED_TRACE(args);
    test::Answer answer = ann.core.call("activity_feed", args);
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json.front(), '[');
  }
  EXPECT_FALSE(ann.core.call("activity_feed", R"({"scope":{"kind":"shelf"}})").ok);
}

}  // namespace
}  // namespace montaro::workspace
