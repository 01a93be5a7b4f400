/*
 * Checks the helpers behind the asset listing that need neither the service nor a disk: sorting,
 * tag counting and the choice of tag logs. Each test builds its records by hand, makes its call
 * and compares the whole result in order, so a missing, extra or misplaced entry fails it.
 */
#include "app/assets/asset_list.hpp"

#include <gtest/gtest.h>

namespace montaro::assets {
namespace {

Asset named(std::string name, std::string path) {
  Asset a;
  a.name = std::move(name);
  a.path = std::move(path);
  return a;
}

// Names in full lower case as bytes, then paths as bytes; equal keys keep their order.
TEST(SortAssets, ByLowerCasedNameThenPath) {
  std::vector<Asset> assets = {named("b.mov", "b.mov"),
                               named("a.mov", "y/a.mov"),
                               named("A.mov", "x/A.mov"),
                               named("Ärger.wav", "Ärger.wav"),
                               named("zebra.png", "zebra.png"),
                               named("same", "p"),
                               named("SAME", "p"),
                               named("ÉTÉ.mov", "ÉTÉ.mov")};
  // Both keys are "same" and "p" once lower-cased, so only these ids show that the sort is stable:
  // "first" has to stay ahead of "second".
  assets[5].doc_id = "first";
  assets[6].doc_id = "second";
  sort_assets(assets);
  std::vector<std::string> order;
  for (const Asset& a : assets) order.push_back(a.name + " " + a.doc_id);
  // In UTF-8 ä begins at C3 A4 and é at C3 A9, so both names come after z (7A), unlike in a
  // dictionary's order.
  EXPECT_EQ(order,
            (std::vector<std::string>{"A.mov ", "a.mov ", "b.mov ", "same first", "SAME second",
                                      "zebra.png ", "Ärger.wav ", "ÉTÉ.mov "}));
}

// "music" is on h1 and h2 and so counts 2. The tags with one file each follow as bytes, "Music"
// (4D), "a" (61), "b-roll" (62); case is kept, so "Music" is a tag of its own.
TEST(CountTags, FilesCountOnceMostFirstThenByTag) {
  CurrentTags tags;
  tags["h1"] = {"b-roll", "music"};
  tags["h2"] = {"music"};
  tags["h3"] = {"Music", "a"};
  EXPECT_EQ(count_tags(tags),
            (std::vector<TagCount>{{"music", 2}, {"Music", 1}, {"a", 1}, {"b-roll", 1}}));
  EXPECT_TRUE(count_tags({}).empty());
}

server::Doc tags_doc(std::string id, std::int64_t device, std::string body) {
  server::Doc d;
  d.id = std::move(id);
  d.device_id = server::DeviceId{device};
  d.body = std::move(body);
  return d;
}

// Only logs their named device wrote and that read count, by the scope after the device part.
TEST(TagsDocsByScope, OnlyReadableLogsOfTheirOwnDevice) {
  // Shared by most rows, so that the id and the writing device alone decide there.
  const std::string op = R"({"ops":[{"asset":"h","tag":"t","on":true,"at":1}]})";
  const std::vector<server::Doc> docs = {
      tags_doc("tags:7:library", 7, op),
      tags_doc("tags:7:project:p:1", 7, op),
      tags_doc("tags:8:library", 7, op),     // another device's name
      tags_doc("tags:7:artifacts", 7, "{"),  // doesn't read
      tags_doc("tags:7", 7, op),             // no scope
      tags_doc("tag:7:library", 7, op),
      tags_doc("tags:8:library", 8, R"({"ops":[],"ops":[]})"),  // a key twice
  };
  const auto by_scope = tags_docs_by_scope(docs);
  // Everything after the device part is the scope, so "tags:7:project:p:1" gives "project:p:1"
  // with its own colon.
  std::vector<std::string> scopes;
  for (const auto& [scope, logs] : by_scope)
    scopes.push_back(scope + " " + std::to_string(logs.size()));
  EXPECT_EQ(scopes, (std::vector<std::string>{"library 1", "project:p:1 1"}));
}

}  // namespace
}  // namespace montaro::assets
