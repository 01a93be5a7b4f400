#pragma once
// A command's argument object, read key by key with the channel's exact error texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_table.hpp"
#include "base/error.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::commands {

// An unsigned machine word, as the page's "unsigned integer" arguments are held.
struct Usize {
  std::uint64_t value = 0;
};

class Args {
 public:
  // `object` is the parsed argument object, or null when the call carried raw bytes.
  Args(std::string_view command, const json::Value* object) : command_(command), object_(object) {}

  template <class T>
  base::Result<T> required(std::string_view key) const {
    MONTARO_TRY(auto value, lookup(key));
    if (value == nullptr) return base::fail(missing(key));
    return read<T>(key, *value);
  }

  // Missing and null both give none.
  template <class T>
  base::Result<std::optional<T>> optional(std::string_view key) const {
    MONTARO_TRY(auto value, lookup(key));
    if (value == nullptr || (value)->is_null()) return std::optional<T>();
    MONTARO_TRY(auto got, read<T>(key, *value));
    return std::optional<T>(std::move(got));
  }

  std::string_view command() const { return command_; }
  // "invalid args `key` for command `name`: …" with the reader's message.
  static base::Error invalid(std::string_view command, std::string_view key,
                             const json::ReadError& error);
  const json::Value* object() const { return object_; }

 private:
  // The value under the key (null when absent), or the bytes-payload error.
  base::Result<const json::Value*> lookup(std::string_view key) const;
  base::Error missing(std::string_view key) const;
  base::Error invalid(std::string_view key, const json::ReadError& error) const;

  template <class T>
  base::Result<T> read(std::string_view key, const json::Value& value) const {
    auto got = json::read_value<T>(value);
    if (!got) return base::fail(invalid(key, got.error()));
    return std::move(*got);
  }

  std::string_view command_;
  const json::Value* object_;
};

// The refusal of an argument body that is not JSON at all, with the reader's message.
base::Error args_not_json(std::string_view command, const json::ReadError& error);

// Reads every argument of the table entry in order, so the first bad one ends the call before
// the handler runs. Arguments holding named records are left to their handlers, but no text
// anywhere in an argument may hold a NUL: the system would cut it short there.
base::Status check_args(const CommandSpec& spec, const Args& args);

// The refusal of an argument object that holds a key twice, at any depth, as records refuse it:
// one reader would take the first, another the last. `text` is the body it was parsed from.
base::Status check_unique_keys(std::string_view command, const json::Value& value,
                               std::string_view text);

// The texts of an argument object, at any depth, that a reply may quote only by their start.
std::vector<std::string_view> long_texts(const json::Value& value);

}  // namespace montaro::commands

namespace montaro::json {

template <>
struct Codec<commands::Usize> {
  static std::string expected() { return "usize"; }
  static ReadStatus read(const Value& v, commands::Usize& out, const Origin& o) {
    if (v.kind() == Value::Kind::unsigned_integer) {
      out.value = v.as_uint();
      return {};
    }
    if (v.kind() == Value::Kind::integer) return base::fail(invalid_value(v, expected(), o));
    return base::fail(invalid_type(v, expected(), o));
  }
  static void write(Writer& w, commands::Usize v) { w.unsigned_integer(v.value); }
};

}  // namespace montaro::json
