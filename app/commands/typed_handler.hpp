#pragma once
// A handler written against records: its arguments arrive as one declared record, read once by
// the command table's rules and texts, and its reply is a value its codec writes. The record's
// fields are the table row's arguments, in order, with the same kinds and the same optional
// ones; the dispatcher refuses a handler whose record disagrees when it is added, so the two
// declarations can't drift apart.
//
//   struct PausePullArgs {
//     std::int64_t id = 0;
//   };
//   constexpr auto json_record(const PausePullArgs*) {
//     return json::record<PausePullArgs>("PausePullArgs", json::field("id", &PausePullArgs::id));
//   }
//   base::Result<Done> pause_pull(Call& call, const PausePullArgs& args);
//   dispatcher.add("pause_pull", typed(pause_pull, ErrorReply::error_text));

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/commands/args.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/dispatcher.hpp"
#include "base/error.hpp"
#include "base/strong_id.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::commands {

// The reply of a command that answers nothing but success: the page reads null.
struct Done {};

// A reply already written as JSON by a writer of its own.
struct RawJson {
  std::string text;
};

// A reply of raw bytes, not JSON: the page receives them unchanged.
struct RawBytes {
  std::string bytes;
};

namespace detail_typed {

template <class T>
struct Bare {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Bare<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

template <class T>
struct is_strong_id : std::false_type {};
template <class Tag, class Rep>
struct is_strong_id<base::StrongId<Tag, Rep>> : std::true_type {
  using rep = Rep;
};

// A record read by a codec of its own rather than a declaration, named as the table names it.
template <class T>
concept NamedCodec = requires {
  json::Codec<T>::record_name;
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
  using item = T;
};

// The table's kind for a field of type M (optional stripped first).
template <class M>
constexpr ArgType kind_of() {
  if constexpr (std::is_same_v<M, std::int64_t>)
    return ArgType::integer;
  else if constexpr (std::is_same_v<M, Usize>)
    return ArgType::unsigned_integer;
  else if constexpr (std::is_same_v<M, std::uint32_t>)
    return ArgType::u32;
  else if constexpr (std::is_same_v<M, std::uint16_t>)
    return ArgType::port;
  else if constexpr (std::is_same_v<M, double>)
    return ArgType::number;
  else if constexpr (std::is_same_v<M, std::string>)
    return ArgType::text;
  else if constexpr (std::is_same_v<M, bool>)
    return ArgType::boolean;
  else if constexpr (std::is_same_v<M, std::vector<std::string>>)
    return ArgType::text_list;
  else if constexpr (std::is_same_v<M, std::vector<std::pair<std::string, std::string>>>)
    return ArgType::text_pair_list;
  else if constexpr (std::is_same_v<M, std::vector<double>>)
    return ArgType::number_list;
  else if constexpr (std::is_same_v<M, std::array<std::int32_t, 4>>)
    return ArgType::four_i32;
  else if constexpr (is_strong_id<M>::value)
    return kind_of<typename is_strong_id<M>::rep>();
  else if constexpr (json::DeclaredRecord<M> || NamedCodec<M>)
    return ArgType::record;
  else if constexpr (is_vector<M>::value && json::DeclaredRecord<typename is_vector<M>::item>)
    return ArgType::record_list;
  else
    static_assert(sizeof(M) == 0, "no argument kind reads this type");
}

template <class M>
constexpr std::string_view record_name_of() {
  if constexpr (json::DeclaredRecord<M>) {
    return json_record(static_cast<const M*>(nullptr)).name;
  } else if constexpr (NamedCodec<M>) {
    return json::Codec<M>::record_name;
  } else if constexpr (is_vector<M>::value) {
    if constexpr (json::DeclaredRecord<typename is_vector<M>::item>) {
      return json_record(static_cast<const typename is_vector<M>::item*>(nullptr)).name;
    } else {
      return {};
    }
  } else {
    return {};
  }
}

}  // namespace detail_typed

// The table row an argument record stands for.
template <json::DeclaredRecord A>
std::vector<ArgSpec> declared_args() {
  std::vector<ArgSpec> out;
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          using B = detail_typed::Bare<typename std::decay_t<decltype(field)>::Type>;
          out.push_back({field.name, detail_typed::kind_of<typename B::type>(), B::optional,
                         detail_typed::record_name_of<typename B::type>()});
        };
        (one(f), ...);
      },
      json_record(static_cast<const A*>(nullptr)).fields);
  return out;
}

// Reads the record field by field through `Args`, so each failure reads exactly as the table's
// own check words it; the first one ends the read.
template <json::DeclaredRecord A>
base::Result<A> read_args(const Args& args) {
  A out{};
  base::Status status;
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          if (!status) return;
          using B = detail_typed::Bare<typename std::decay_t<decltype(field)>::Type>;
          if constexpr (B::optional) {
            auto got = args.optional<typename B::type>(field.name);
            if (!got)
              status = base::fail(std::move(got).error());
            else
              out.*field.member = std::move(*got);
          } else {
            auto got = args.required<typename B::type>(field.name);
            if (!got)
              status = base::fail(std::move(got).error());
            else
              out.*field.member = std::move(*got);
          }
        };
        (one(f), ...);
      },
      json_record(static_cast<const A*>(nullptr)).fields);
  if (!status) return base::fail(std::move(status).error());
  return out;
}

// The reply text of a handler's value (its bytes, for raw bytes).
template <class R>
std::string reply_json(const R& reply) {
  if constexpr (std::is_same_v<R, Done>) {
    return "null";
  } else if constexpr (std::is_same_v<R, RawJson>) {
    return reply.text;
  } else if constexpr (std::is_same_v<R, RawBytes>) {
    return reply.bytes;
  } else {
    return json::to_json(reply);
  }
}

namespace detail_typed {

template <class F>
struct Signature;
template <class R, class A>
struct Signature<base::Result<R> (*)(Call&, const A&)> {
  using Reply = R;
  using Arguments = A;
  static constexpr bool coroutine = false;
};
template <class C, class R, class A>
struct Signature<base::Result<R> (C::*)(Call&, const A&) const> {
  using Reply = R;
  using Arguments = A;
  static constexpr bool coroutine = false;
};
template <class R, class A>
struct Signature<boost::asio::awaitable<base::Result<R>> (*)(Call&, const A&)> {
  using Reply = R;
  using Arguments = A;
  static constexpr bool coroutine = true;
};
template <class C, class R, class A>
struct Signature<boost::asio::awaitable<base::Result<R>> (C::*)(Call&, const A&) const> {
  using Reply = R;
  using Arguments = A;
  static constexpr bool coroutine = true;
};
template <class F>
requires requires { &F::operator(); }
struct Signature<F> : Signature<decltype(&F::operator())> {};

}  // namespace detail_typed

// The handler of `run`, a function or lambda `base::Result<R>(Call&, const A&)`, or a coroutine
// `boost::asio::awaitable<base::Result<R>>(Call&, const A&)` that the dispatcher runs to its end.
template <class F>
Handler typed(F run, ErrorReply errors = ErrorReply::user_error, bool needs_state = true) {
  using S = detail_typed::Signature<std::decay_t<F>>;
  using A = typename S::Arguments;
  Handler handler;
  handler.errors = errors;
  handler.needs_state = needs_state;
  handler.declared_args = declared_args<A>();
  if constexpr (std::is_same_v<typename S::Reply, RawBytes>) handler.body = ReplyBody::bytes;
  if constexpr (S::coroutine) {
    // The handler keeps the function alive as long as the dispatcher, so the frame may use it.
    handler.run_async =
        [run = std::move(run)](Call& call) -> boost::asio::awaitable<base::Result<std::string>> {
      MONTARO_CO_TRY(auto args, read_args<A>(call.args));
      MONTARO_CO_TRY(auto reply, co_await run(call, args));
      co_return reply_json(reply);
    };
  } else {
    handler.run = [run = std::move(run)](Call& call) -> base::Result<std::string> {
      MONTARO_TRY(auto args, read_args<A>(call.args));
      MONTARO_TRY(auto reply, run(call, args));
      return reply_json(reply);
    };
  }
  return handler;
}

}  // namespace montaro::commands
