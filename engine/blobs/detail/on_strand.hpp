#pragma once
// Methods that must run on their strand say so and call this first; debug builds check it.

#include <cassert>

namespace montaro::engine::blobs::detail {

template <class Strand>
inline void expect_on(const Strand& strand) {
  assert(strand.running_in_this_thread() && "called off its strand");
  (void)strand;
}

}  // namespace montaro::engine::blobs::detail
