// Which documents of a workspace's list count as the other PCs' tag logs of a scope.

#include "app/assets/tag_logs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace montaro::assets {
namespace {

server::Doc doc(std::string id, std::int64_t writer, std::string body) {
  server::Doc d;
  d.id = std::move(id);
  d.device_id = server::DeviceId(writer);
  d.body = std::move(body);
  return d;
}

std::string one_op(const std::string& tag) {
  return R"({"ops":[{"asset":"f","tag":")" + tag + R"(","on":true,"at":1}]})";
}

TEST(OtherTagsDocs, TakesTheScopesLogsWrittenByTheirOwnDevice) {
  const std::vector<server::Doc> docs = {
      doc("tags:7:library", 7, one_op("own")),  // this PC's own: not an other
      doc("tags:8:library", 8, one_op("b")),
      doc("tags:9:project:p1", 9, one_op("project")),  // another scope
      doc("tags:9:library", 9, "not json"),            // unreadable: skipped
      doc("tags:10:library", 11, one_op("forged")),    // written by another PC than it names
      doc("tags:12:library", 12, one_op("c")),
      doc("tags:12library", 12, one_op("no colon")),
      doc("tag:13:library", 13, one_op("other prefix")),
      doc("tags:014:library", 14, one_op("padded")),  // not the device's own decimal
      doc("tags::library", 0, one_op("empty device")),
  };
  const auto logs = other_tags_docs(docs, "tags:7:library", "library");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].ops.at(0).tag, "b");
  EXPECT_EQ(logs[1].ops.at(0).tag, "c");

  // A project's scope key holds a ":" of its own: the id splits at its first one.
  const auto project = other_tags_docs(docs, "tags:7:project:p1", "project:p1");
  ASSERT_EQ(project.size(), 1u);
  EXPECT_EQ(project[0].ops.at(0).tag, "project");
  EXPECT_TRUE(other_tags_docs(docs, "tags:7:artifacts", "artifacts").empty());
}

TEST(OwnTagsDoc, OnlyTheOneThisDeviceWrote) {
  const std::vector<server::Doc> forged = {doc("tags:7:library", 8, one_op("forged"))};
  EXPECT_EQ(own_tags_doc(forged, "tags:7:library"), nullptr);
  const std::vector<server::Doc> docs = {doc("tags:7:library", 8, one_op("forged")),
                                         doc("tags:7:library", 7, one_op("own"))};
  const server::Doc* own = own_tags_doc(docs, "tags:7:library");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->body, one_op("own"));
  EXPECT_EQ(own_tags_doc(docs, "tags:7:artifacts"), nullptr);
  EXPECT_FALSE(written_by_named_device(doc("share:7:1", 7, "")));
}

}  // namespace
}  // namespace montaro::assets
