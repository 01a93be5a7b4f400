#pragma once
// A test's hold on the application's share table: a job of the table that waits until the test
// lets go, so the test reads and changes the entries as one job would, in turn with the rest.
// Taken from the test's own thread only, never from a task worker or a job.

#include <cassert>
#include <future>
#include <memory>

#include "app/core/app.hpp"
#include "app/core/share_table.hpp"
#include "app/runtime/runtime.hpp"

namespace montaro::test {

class HeldShares {
 public:
  explicit HeldShares(core::ShareTable& table) {
    assert(!runtime::on_task_worker() && !runtime::in_strand_job());
    auto entered = std::make_shared<std::promise<core::ShareTable::Map*>>();
    auto got = entered->get_future();
    table.post([entered, release = released_.get_future().share()](core::ShareTable::Map& entries) {
      entered->set_value(&entries);
      release.wait();
    });
    entries_ = got.get();
  }
  ~HeldShares() { released_.set_value(); }
  HeldShares(const HeldShares&) = delete;
  HeldShares& operator=(const HeldShares&) = delete;

  core::ShareTable::Map& operator*() const { return *entries_; }
  core::ShareTable::Map* operator->() const { return entries_; }

 private:
  std::promise<void> released_;
  core::ShareTable::Map* entries_ = nullptr;
};

inline HeldShares hold_shares(core::App& app) { return HeldShares(app.share_table()); }

}  // namespace montaro::test
