#pragma once
// The two executors of one pool set, handed to a part that runs on threads it doesn't own: the io
// context its coroutines, timers and sockets run on, and the pool for its blocking steps. The
// owner of the pool set outlives every part it hands them to.

// Declared only: headers that pass these along need not pull in Asio.
namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace montaro::base {

struct Executors {
  boost::asio::io_context& io;
  boost::asio::thread_pool& blocking;
};

}  // namespace montaro::base
