/*
 * Checks how a lock's holder is worked out from the writing device, the members and the body, and
 * how names are chosen for people and projects. The views are built by hand, so no service or
 * settings are involved. The two helpers below make members and documents with just the fields
 * these functions read.
 */
#include "app/checkout/versions/project_lock.hpp"

#include <gtest/gtest.h>

namespace montaro::checkout {
namespace {

// devices pairs each device id with its name; an empty name stands for a PC that has none.
server::Member member(std::string email, std::optional<std::string> name,
                      std::vector<std::pair<std::int64_t, std::string>> devices) {
  server::Member m;
  m.user.email = std::move(email);
  m.user.name = std::move(name);
  for (auto& [id, device_name] : devices) {
    // The third field is the same 64-character filler for every device, as no check here looks at
    // it.
    m.devices.push_back({server::DeviceId{id}, std::move(device_name), std::string(64, 'a')});
  }
  return m;
}

server::Doc doc(std::string id, std::int64_t device, std::string body) {
  server::Doc d;
  d.id = std::move(id);
  d.device_id = server::DeviceId{device};
  d.body = std::move(body);
  return d;
}

// Names Ann in both fields, so a result that says Bob can only have come from the member list.
constexpr const char* k_body =
    R"({"email":"ann@example.com","deviceName":"Ann's PC","sinceMs":1700,"version":"Cut v3.drp"})";

TEST(ProjectLock, TheHolderIsWhoeverWroteTheLock) {
  WorkspaceView view;
  view.my_email = "BOB@example.com";
  view.members = {member("ann@example.com", "Ann", {{1, "Ann's PC"}}),
                  member("bob@example.com", std::nullopt, {{2, "Bob's PC"}, {3, ""}})};
  // The device id picks the path through find_lock: 1 is Ann's, 2 and 3 are Bob's with 3 unnamed,
  // and 9 belongs to no member. For 9 everything comes from the body, so a body that doesn't read
  // leaves the address and device name empty, while from device 1 they are still Ann's.
  struct Case {
    const char* what;
    server::Doc lock;
    std::string email, device;
    std::int64_t since;
    std::optional<std::string> version;
    bool mine;
  } cases[] = {
      {"Ann's own lock", doc("lock:p1", 1, k_body), "ann@example.com", "Ann's PC", 1700,
       "Cut v3.drp", false},
      {"Bob's PC writing Ann's address: Bob holds it, whatever the case of his address",
       doc("lock:p1", 2, k_body), "bob@example.com", "Bob's PC", 1700, "Cut v3.drp", true},
      {"a PC with no name: the body's", doc("lock:p1", 3, k_body), "bob@example.com", "Ann's PC",
       1700, "Cut v3.drp", true},
      {"a PC that is no member's any more: the body's words", doc("lock:p1", 9, k_body),
       "ann@example.com", "Ann's PC", 1700, "Cut v3.drp", false},
      {"a PC that is no member's, claiming this user's address: shown, never this user's",
       doc("lock:p1", 9,
           R"({"email":"bob@example.com","deviceName":"Bob's PC","sinceMs":1,"version":null})"),
       "bob@example.com", "Bob's PC", 1, std::nullopt, false},
      {"a body that doesn't read still locks", doc("lock:p1", 1, "not json"), "ann@example.com",
       "Ann's PC", 0, std::nullopt, false},
      {"nor does one without its time",
       doc("lock:p1", 9, R"({"email":"x@example.com","deviceName":"X"})"), "", "", 0, std::nullopt,
       false},
      {"an extra key is fine, and so is the array form",
       doc("lock:p1", 9, R"(["c@example.com","C",5,null,"Cut v4.drp"])"), "c@example.com", "C", 5,
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's lock sits among decoys. Matching by prefix would stop at lock:p10, and taking the
    // last match would return Bob's lock, written from device 2, even in the cases that expect
    // Ann.
    view.docs = {doc("lock:p10", 1, k_body), doc("lock:p2", 1, k_body), c.lock,
                 doc("lock:p1", 2, k_body)};
    auto lock = find_lock(view, "p1");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->email, c.email);
    EXPECT_EQ(lock->device_name, c.device);
    EXPECT_EQ(lock->since_ms, c.since);
    EXPECT_EQ(lock->version, c.version);
    EXPECT_EQ(lock->mine, c.mine);
  }
  // p3 has no lock document, though other projects in the view do.
  EXPECT_FALSE(find_lock(view, "p3"));
}

TEST(ProjectLock, MineComparesOnlyAsciiLettersWithoutCase) {
  WorkspaceView view;
  view.members = {member("bÖb@example.com", std::nullopt, {{1, "PC"}})};
  view.docs = {doc("lock:p1", 1, "")};
  for (auto [mine, expected] : {std::pair{"bÖb@example.com", true},
                                {"BÖB@EXAMPLE.COM", true},
                                {"böb@example.com", false},  // only ASCII letters fold
                                {"bÖb@example.com ", false},
                                {"", false}}) {
    view.my_email = mine;
    EXPECT_EQ(find_lock(view, "p1")->mine, expected) << mine;
  }
}

TEST(ProjectLock, NamesOfPeopleAndProjects) {
  const std::vector<server::Member> members = {member("ann@example.com", "Ann Lee", {}),
                                               member("sp@example.com", "   ", {})};
  EXPECT_EQ(member_name(members, "ANN@example.com"), "Ann Lee");
  // Three spaces count as blank, so the name comes from the address, as it does for jo, who is no
  // member.
  EXPECT_EQ(member_name(members, "sp@example.com"), "Sp");
  EXPECT_EQ(member_name(members, "jo@example.com"), "Jo");
  // With nothing before the @ there is no name to make, and the result is empty.
  EXPECT_EQ(member_name(members, "@example.com"), "");

  // p2 has a document whose body doesn't parse and p3 has none; both must end in the same fallback
  // name.
  const std::vector<server::Doc> docs = {
      doc("project:p1", 1, R"({"name":"Episode 1","series":null})"),
      doc("project:p2", 1, "sealed, not opened")};
  EXPECT_EQ(find_project_doc(docs, "p1"), "Episode 1");
  EXPECT_EQ(find_project_doc(docs, "p2"), "Project");
  EXPECT_EQ(find_project_doc(docs, "p3"), "Project");
}

}  // namespace
}  // namespace montaro::checkout
