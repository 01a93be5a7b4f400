/*
 * Reads a command's arguments and turns down bad ones before the handler runs. check_args follows
 * the command's table entry in order and, through check_one, runs the typed readers of Args,
 * keeping just success or the first error; it then searches the raw value for a NUL.
 * check_unique_keys and long_texts work on a whole parsed value instead, through recursive walks
 * in the unnamed namespace. Those walks hand back pointers and views into the parsed value, so it
 * has to outlive what they return.
 */
#include "app/commands/args.hpp"

#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/echo.hpp"
#include "base/try.hpp"
#include "json/unexpected.hpp"

namespace montaro::commands {

// A null object_ is an error rather than an absent key, so on a bytes call even optional() fails.
// A body that is JSON but no object, such as an array, gives null and is treated as if the key
// were absent.
base::Result<const json::Value*> Args::lookup(std::string_view key) const {
  if (object_ == nullptr) {
    return base::fail("command " + std::string(command_) + " expected a value for key " +
                      std::string(key) + " but the IPC call used a bytes payload");
  }
  return object_->is_object() ? object_->find(key) : nullptr;
}

base::Error Args::missing(std::string_view key) const {
  return base::Error("command " + std::string(command_) + " missing required key " +
                     std::string(key));
}

base::Error Args::invalid(std::string_view key, const json::ReadError& error) const {
  return invalid(command_, key, error);
}

base::Error Args::invalid(std::string_view command, std::string_view key,
                          const json::ReadError& error) {
  return base::Error("invalid args `" + std::string(key) + "` for command `" +
                     std::string(command) + "`: " + error.message);
}

// Takes text() where invalid() takes the bare message: text() carries the line and column that
// check_unique_keys adds with json::locate.
base::Error args_not_json(std::string_view command, const json::ReadError& error) {
  return base::Error("invalid args for command `" + std::string(command) + "`: " + error.text());
}

namespace {

// The first string at or below `value` that holds a NUL.
const json::Value* text_with_nul(const json::Value& value) {
  if (value.is_string()) {
    return value.as_string().find('\0') == std::string::npos ? nullptr : &value;
  }
  // The search goes depth first and stops at the first hit; for ["ok","x\0y"] it returns the
  // second item, not the list.
  for (const auto& item : value.items()) {
    if (const auto* found = text_with_nul(item)) return found;
  }
  for (const auto& member : value.members()) {
    if (const auto* found = text_with_nul(member.value)) return found;
  }
  return nullptr;
}

// The first member, in text order within each object, whose key came before in its object.
const json::Member* repeated_key(const json::Value& value) {
  // One set per call means one per object: {"a":{"a":1}} passes, while {"x":{"k":1,"k":2}} gives
  // the second k.
  std::unordered_set<std::string_view> seen;
  for (const auto& member : value.members()) {
    // The key is checked before its value is entered, so a repeated key is reported ahead of any
    // repeat inside its own value.
    if (!seen.insert(member.key).second) return &member;
    if (const auto* inner = repeated_key(member.value)) return inner;
  }
  for (const auto& item : value.items()) {
    if (const auto* inner = repeated_key(item)) return inner;
  }
  return nullptr;
}

// Gathers keys as well as string values. The limit is strict: a text of exactly k_echo_bytes is
// left out.
void collect_long(const json::Value& value, std::vector<std::string_view>& out) {
  if (value.is_string() && value.as_string().size() > base::k_echo_bytes) {
    out.push_back(value.as_string());
  }
  for (const auto& item : value.items()) collect_long(item, out);
  for (const auto& member : value.members()) {
    if (member.key.size() > base::k_echo_bytes) out.push_back(member.key);
    collect_long(member.value, out);
  }
}

// Reads the argument as T and drops the value; only the error matters. For an optional argument
// both a missing key and null pass.
template <class T>
base::Status check_one(const Args& args, const ArgSpec& spec) {
  if (spec.optional) {
    MONTARO_TRY_VOID(args.optional<T>(spec.key));
  } else {
    MONTARO_TRY_VOID(args.required<T>(spec.key));
  }
  return {};
}

}  // namespace

base::Status check_args(const CommandSpec& spec, const Args& args) {
  for (const auto& arg : spec.args) {
    base::Status st;
    switch (arg.type) {
      case ArgType::integer:
        st = check_one<std::int64_t>(args, arg);
        break;
      case ArgType::unsigned_integer:
        st = check_one<Usize>(args, arg);
        break;
      case ArgType::u32:
        st = check_one<std::uint32_t>(args, arg);
        break;
      // A port is read as a 16-bit number, so 65535 is the largest that fits.
      case ArgType::port:
        st = check_one<std::uint16_t>(args, arg);
        break;
      case ArgType::number:
        st = check_one<double>(args, arg);
        break;
      case ArgType::text:
        st = check_one<std::string>(args, arg);
        break;
      case ArgType::boolean:
        st = check_one<bool>(args, arg);
        break;
      case ArgType::text_list:
        st = check_one<std::vector<std::string>>(args, arg);
        break;
      case ArgType::text_pair_list:
        st = check_one<std::vector<std::pair<std::string, std::string>>>(args, arg);
        break;
      case ArgType::number_list:
        st = check_one<std::vector<double>>(args, arg);
        break;
      case ArgType::four_i32:
        st = check_one<std::array<std::int32_t, 4>>(args, arg);
        break;
      case ArgType::record:
      case ArgType::record_list:
        // Presence still counts here; the record's own reader runs in its handler.
        st = check_one<json::Value>(args, arg);
        break;
    }
    // A missing key or wrong type is reported here, ahead of the NUL search below.
    if (!st) return st;
    // check_one kept no value, so it is looked up again. It is null for an absent optional
    // argument, which then skips the search.
    const json::Value* value =
        args.object() && args.object()->is_object() ? args.object()->find(arg.key) : nullptr;
    if (const auto* bad = value ? text_with_nul(*value) : nullptr) {
      return base::fail(Args::invalid(args.command(), arg.key,
                                      json::invalid_value(*bad, "a text without NUL", {})));
    }
  }
  return {};
}

base::Status check_unique_keys(std::string_view command, const json::Value& value,
                               std::string_view text) {
  const auto* repeated = repeated_key(value);
  if (repeated == nullptr) return {};
  // The error starts from the repeated member, and locate then works out line and column from
  // `text`. With any other text than the parsed body the position would be wrong.
  auto error = json::duplicate_field(repeated->key, *repeated, json::Origin{true});
  json::locate(error, text);
  return base::fail(args_not_json(command, error));
}

std::vector<std::string_view> long_texts(const json::Value& value) {
  std::vector<std::string_view> out;
  collect_long(value, out);
  return out;
}

}  // namespace montaro::commands
