// A request whose database work fails part way: the caller gets a 500 and none of it is kept.

#include "service/detail/api.hpp"

#include <gtest/gtest.h>

#include "service/crypto.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::service::detail {
namespace {

using nlohmann::json;

TEST(Api, AFailedStatementEndsTheRequestWithA500AndKeepsNoneOfIt) {
  struct Case {
    const char* name;
    const char* fault;  // installed as the trigger `injected`, fired by the workspace's member row
  };
  // In the first case the workspace row is already written when the member insert aborts. In the
  // second both inserts succeed, and the fault shows only when the role is read back as a blob
  // instead of text.
  const Case cases[] = {
      {"a write fails after another succeeded",
       "CREATE TRIGGER injected BEFORE INSERT ON members BEGIN "
       "SELECT RAISE(ABORT, 'injected'); END"},
      {"a read finds a column of the wrong storage class",
       "CREATE TRIGGER injected AFTER INSERT ON members BEGIN "
       "UPDATE members SET role = x'00' WHERE rowid = new.rowid; END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    montaro::test::TempDir dir;
    auto store = Store::open(dir / "service.db");
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    const User ann = store->create_user("ann@example.com");
    const DeviceId pc = store->device_for_sign_in(ann.id, "PC", "ep");
    // The store gets the hash of the token while the request below carries the token itself, so
    // both must come from the same text or the call would end as signed out.
    store->add_session(sha256_hex("token"), {ann.id, pc}, 1);
    ASSERT_TRUE(store->db().exec(c.fault).ok());

    Outbox outbox(dir / "outbox.txt", nullptr);
    const Clock clock = [] { return std::int64_t{1000}; };
    ChangeFeed feed("boot");
    Context context{
        .store = *store, .outbox = outbox, .now = clock, .feed = feed, .relay_urls = {}};
    const Request create{"POST", {"v1", "workspaces"}, "token", R"({"name":"Film"})", ""};

    const Reply failed = handle_request(context, create);
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(json::parse(failed.body)["code"], "internal");
    // RAISE(ABORT) undoes only the statement that hit it, so a count of 0 shows that the earlier
    // workspace insert was rolled back too.
    EXPECT_EQ(*store->db().query_int("SELECT count(*) FROM workspaces"), 0);
    // This connection would also see its own uncommitted rows, so the counts alone can't tell
    // whether a transaction is still open.
    EXPECT_TRUE(store->db().autocommit());

    // The connection is left ready for the next request.
    ASSERT_TRUE(store->db().exec("DROP TRIGGER injected").ok());
    const Reply created = handle_request(context, create);
    EXPECT_EQ(created.status, 200u) << created.body;
    EXPECT_EQ(json::parse(created.body)["role"], "owner");
    EXPECT_EQ(*store->db().query_int("SELECT count(*) FROM workspaces"), 1);
  }
}

}  // namespace
}  // namespace montaro::service::detail
