#include "app/runtime/job_strand.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/runtime/runtime_asio.hpp"

namespace montaro::runtime {
namespace {

boost::asio::awaitable<int> answer() { co_return 7; }

// A job waits for no coroutine: that coroutine might need a job of the same strand, or of a
// strand whose job waits for this one (the share table's jobs and the activity strand's).
TEST(JobStrandDeathTest, AJobThatWaitsForACoroutineEndsTheProgram) {
  struct Case {
    const char* name;
    bool posted;
  };
  for (const Case& c : {Case{"run", false}, Case{"post", true}}) {
    EXPECT_DEATH(
        {
          Runtime runtime(2, 2);
          JobStrand strand(blocking_pool(runtime));
          auto waits = [&runtime] { return wait_for_coroutine(runtime, answer()); };
          if (c.posted) {
            std::promise<void> done;
            strand.post([&] {
              (void)waits();
              done.set_value();
            });
            done.get_future().wait();
          } else {
            (void)wait_for_coroutine(runtime, strand.run(waits));
          }
        },
        "in_strand_job")
        << c.name;
  }
}

}  // namespace
}  // namespace montaro::runtime
