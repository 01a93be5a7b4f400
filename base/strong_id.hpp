#pragma once
// An id that cannot be mixed up with another kind of id or with a plain number: a workspace id is
// never passed where a user id belongs.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace montaro::base {

template <class Tag, class Rep = std::int64_t>
struct StrongId {
  using Representation = Rep;
  Rep value{};

  constexpr StrongId() = default;
  constexpr explicit StrongId(Rep v) : value(v) {}

  friend constexpr bool operator==(const StrongId&, const StrongId&) = default;
  friend constexpr auto operator<=>(const StrongId&, const StrongId&) = default;
};

}  // namespace montaro::base

template <class Tag, class Rep>
struct std::hash<montaro::base::StrongId<Tag, Rep>> {
  std::size_t operator()(const montaro::base::StrongId<Tag, Rep>& id) const noexcept {
    return std::hash<Rep>{}(id.value);
  }
};
