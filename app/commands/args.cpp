#include "app/commands/args.hpp"

#include <array>
#include <utility>
#include <vector>

namespace montaro::commands {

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
  return base::Error("invalid args `" + std::string(key) + "` for command `" +
                     std::string(command_) + "`: " + error.message);
}

base::Error args_not_json(std::string_view command, const json::ReadError& error) {
  return base::Error("invalid args for command `" + std::string(command) + "`: " + error.text());
}

namespace {

template <class T>
base::Status check_one(const Args& args, const ArgSpec& spec) {
  if (spec.optional) {
    auto got = args.optional<T>(spec.key);
    if (!got) return base::fail(std::move(got).error());
  } else {
    auto got = args.required<T>(spec.key);
    if (!got) return base::fail(std::move(got).error());
  }
  return {};
}

}  // namespace

base::Status check_args(const CommandSpec& spec, const Args& args) {
  for (const auto& arg : spec.args) {
    base::Status st;
    switch (arg.type) {
      case ArgType::integer: st = check_one<std::int64_t>(args, arg); break;
      case ArgType::unsigned_integer: st = check_one<Usize>(args, arg); break;
      case ArgType::u32: st = check_one<std::uint32_t>(args, arg); break;
      case ArgType::port: st = check_one<std::uint16_t>(args, arg); break;
      case ArgType::number: st = check_one<double>(args, arg); break;
      case ArgType::text: st = check_one<std::string>(args, arg); break;
      case ArgType::boolean: st = check_one<bool>(args, arg); break;
      case ArgType::text_list: st = check_one<std::vector<std::string>>(args, arg); break;
      case ArgType::text_pair_list:
        st = check_one<std::vector<std::pair<std::string, std::string>>>(args, arg);
        break;
      case ArgType::number_list: st = check_one<std::vector<double>>(args, arg); break;
      case ArgType::four_i32: st = check_one<std::array<std::int32_t, 4>>(args, arg); break;
      case ArgType::record:
      case ArgType::record_list:
        // Presence still counts here; the record's own reader runs in its handler.
        st = check_one<json::Value>(args, arg);
        break;
    }
    if (!st) return st;
  }
  return {};
}

}  // namespace montaro::commands
