// The check-out service's sweeps against the stand-in service: Bob, an editor, has "Ep 12" checked
// out in his library; a program holding its database stands for Resolve having it open.

#include "app/checkout/checkout_service.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

#include "app/checkout/local_state.hpp"
#include "app/checkout/testing/library_test.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/core/helpers.hpp"
#include "app/resolve/project_db.hpp"
#include "app/server/request_error.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/process.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

class CheckoutService : public testing::BobsLibraryTest {
 protected:
  void SetUp() override {
    BobsLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    make_copy();
    // As opening for editing leaves it: held, and the copy is this PC's to edit.
    ASSERT_TRUE(bob.wait(take_lock(bob.core.app, state(), ws.value, "p1", std::nullopt, false)));
    update_local_state(state(), ws.value, "p1", [](Local& record) {
      record.ws_name = "Film";
      record.name = "Ep 12";
      record.checked_out = true;
      return true;
    });
  }

  void sweep(CheckoutSweeps& sweeps, int times = 1) {
    for (int i = 0; i < times; ++i) bob.wait(sweeps.sweep(bob.core.app));
  }

  // Starts a program under a Resolve process name of this test's own (`offset` tells two apart),
  // so no other program on the machine passes for Resolve, and looks for that name from now on.
  base::Result<platform::ChildProcess> start_resolve(int offset = 0) {
    const std::string name = "resolve" + std::to_string(::getpid() % 100000 + offset);
    fs::copy_file("/bin/sleep", files.path() / name);
    fs::permissions(files.path() / name, fs::perms::owner_all);
    auto resolve = platform::start_process({.program = (files.path() / name).string(),
                                            .arguments = {"300"},
                                            .output = platform::Stdio::null});
    looked_for.emplace("MONTARO_RESOLVE_PROCESS", name);
    return resolve;
  }

  // Resolve runs only where a test starts it: a program elsewhere on the machine under Resolve's
  // name would hold every closing back by the settle time.
  test::EnvGuard no_resolve{"MONTARO_RESOLVE_PROCESS",
                            "noresolve" + std::to_string(::getpid() % 100000)};
  std::optional<test::EnvGuard> looked_for;
};

TEST_F(CheckoutService, AProjectSeenOpenAndClosedIsCheckedInAndHandedBackOnceListed) {
  CheckoutSweeps sweeps;
  {
    test::HeldOpen resolve_has_it(copy / "Project.db");
    sweep(sweeps);
    EXPECT_TRUE(local().seen_open);
    change_copy();
  }
  sweep(sweeps);
  const Local after = local();
  EXPECT_FALSE(after.checked_out);
  EXPECT_FALSE(after.seen_open);
  ASSERT_TRUE(returning());
  const std::string file = returning()->substr(returning()->find('|') + 1);
  EXPECT_EQ(file, "Ep 12 v1 (Bob).montaro-resolve");
  ASSERT_TRUE(lock() && lock()->returning);

  // Not listed by this PC's share yet: the lock stays returning.
  sweep(sweeps);
  EXPECT_TRUE(lock() && lock()->returning);

  // Once this PC's own share lists the version, the lock goes.
  const std::string digest = *after.base;
  server::Doc listed = testing::share_doc(*core::read_server_device_id(state()), 99, "p1",
                                          {{file, 100, digest, 1000}});
  auto put = documents::put_workspace_doc(bob.client(), ws, listed.id, "project:p1", listed.body);
  ASSERT_TRUE(put) << put.error().full_text();
  sweep(sweeps);
  EXPECT_FALSE(lock());
  EXPECT_FALSE(returning());
  EXPECT_EQ(entries().back(),
            "Checked Ep 12 back in: " + file + " is listed, and others can edit it now");
}

TEST_F(CheckoutService, NeverChecksInAProjectItHasNotSeenOpen) {
  CheckoutSweeps sweeps;
  change_copy();
  sweep(sweeps, 3);
  EXPECT_TRUE(local().checked_out);
  EXPECT_FALSE(returning());
}

// A program that opens its database only to write is not done while it runs: the copy counts as
// closed once the program has ended, or once the settle time has passed.
TEST_F(CheckoutService, WhileResolveRunsAClosedDatabaseIsNotCheckedInBeforeItSettles) {
  auto resolve = start_resolve();
  ASSERT_TRUE(resolve) << resolve.error().full_text();
  CheckoutServiceSettings settings;
  settings.settle = std::chrono::hours(1);
  CheckoutSweeps sweeps(settings);
  {
    test::HeldOpen writing(copy / "Project.db");
    sweep(sweeps);
  }
  change_copy();
  sweep(sweeps, 2);
  EXPECT_TRUE(local().checked_out) << "checked in while Resolve still runs";
  ASSERT_TRUE(resolve->kill());
  ASSERT_TRUE(resolve->wait());
  sweep(sweeps);
  EXPECT_FALSE(local().checked_out);
  EXPECT_TRUE(returning());
}

// The program restarted while Resolve had the project open and writes only now and then: how
// long the database has been closed isn't known, so it isn't checked in before Resolve ends.
TEST_F(CheckoutService, AfterARestartWhileResolveRunsTheSettleTimeStartsAfresh) {
  auto resolve = start_resolve();
  ASSERT_TRUE(resolve) << resolve.error().full_text();
  update_local_state(state(), ws.value, "p1", [](Local& record) {
    record.seen_open = true;  // as the program before the restart left it
    return true;
  });
  change_copy();
  CheckoutServiceSettings settings;
  settings.settle = std::chrono::hours(1);
  CheckoutSweeps sweeps(settings);
  sweep(sweeps, 2);
  EXPECT_TRUE(local().checked_out) << "checked in while Resolve still runs";
  EXPECT_FALSE(returning());
  ASSERT_TRUE(resolve->kill());
  ASSERT_TRUE(resolve->wait());
  sweep(sweeps);
  EXPECT_FALSE(local().checked_out);
  EXPECT_TRUE(returning());
}

// A copy never seen open since its check-out stays checked out while Resolve runs with other
// projects, however long that lasts.
TEST_F(CheckoutService, ResolveRunningAloneDoesNotMakeACopySeenOpen) {
  auto resolve = start_resolve(1);
  ASSERT_TRUE(resolve) << resolve.error().full_text();
  CheckoutServiceSettings settings;
  settings.settle = std::chrono::milliseconds(1);
  CheckoutSweeps sweeps(settings);
  sweep(sweeps, 2);
  EXPECT_FALSE(local().seen_open);
  ASSERT_TRUE(resolve->kill());
  ASSERT_TRUE(resolve->wait());
  sweep(sweeps);
  EXPECT_TRUE(local().checked_out);
  EXPECT_FALSE(returning());
}

// Every eighth sweep, a copy nobody changed here gets the newest pack the project's folders list.
class CheckoutVersions : public testing::BobsLibraryTest {
 protected:
  void sweep(CheckoutSweeps& sweeps, int times) {
    for (int i = 0; i < times; ++i) bob.wait(sweeps.sweep(bob.core.app));
  }
};

TEST_F(CheckoutVersions, ANewerPackOnThisPcReplacesAnUnchangedCopyInTheEighthSweep) {
  make_copy();
  const std::string unchanged = engine::blobs::sha256_file_hex(copy / "Project.db").value();
  update_local_state(state(), ws.value, "p1", [&](Local& record) {
    record.ws_name = "Film";
    record.name = "Ep 12";
    record.db_sha = unchanged;
    return true;
  });
  const std::string pack = share_pack();
  CheckoutSweeps sweeps;
  sweep(sweeps, 7);
  EXPECT_FALSE(local().base);
  sweep(sweeps, 1);
  EXPECT_EQ(local().base, pack);
  EXPECT_NE(local().db_sha, unchanged);
  EXPECT_EQ(resolve::project_summary(copy / "Project.db").value().project_version, 40);

  // A copy changed here since is left alone, whatever the folders list.
  change_copy();
  const std::string changed = engine::blobs::sha256_file_hex(copy / "Project.db").value();
  update_local_state(state(), ws.value, "p1", [](Local& record) {
    record.base.reset();
    return true;
  });
  sweep(sweeps, 8);
  EXPECT_EQ(engine::blobs::sha256_file_hex(copy / "Project.db").value(), changed);
}

TEST(CheckoutServiceFailures, OnlyAnUnreachableOrFailingServiceIsWorthRetrying) {
  EXPECT_TRUE(connection_failure(base::Error("x", server::RequestError::unreachable)));
  EXPECT_TRUE(connection_failure(base::Error("x", server::RequestError::server_error)));
  EXPECT_FALSE(connection_failure(base::Error("x", server::RequestError::held_by_other)));
  EXPECT_FALSE(connection_failure(base::Error("Montaro can't reach its server.")));
}

}  // namespace
}  // namespace montaro::checkout
