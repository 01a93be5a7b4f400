#pragma once
// The service's one exception. A failing database step or outbox write throws `Fault`: it ends the
// request it belongs to, which the server answers with a 500. Everything the service expects to
// fail (bad input, refusals) is an answer value instead.

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace montaro::service {

class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of a step that returns a Result, or a Fault carrying its error.
template <class T>
T or_fault(base::Expected<T, base::Error> result) {
  if (!result) throw Fault(result.error().full_text());
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

}  // namespace montaro::service
