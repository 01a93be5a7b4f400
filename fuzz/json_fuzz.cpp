// The strict record reader: any text is answered with a value or an error, a parsed value writes
// and reads back as itself, and every record read (as a service reply from text, or as a command's
// arguments from a parsed value) writes JSON that reads back to the same record.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/server/records.hpp"
#include "fuzz/check.hpp"
#include "json/parse.hpp"
#include "json/records.hpp"

namespace {

using namespace montaro;

// A command argument of every shape the channel reads that the service's records don't use:
// maps, fixed arrays, floating point, kept JSON, nested optionals, a key told missing from null.
enum class Side { left, right };
constexpr auto json_enum(const Side*) {
  return json::enumeration<Side>(json::variant("left", Side::left), json::variant("right", Side::right));
}
struct Args {
  std::string name;
  std::optional<std::int64_t> count;
  std::map<std::string, std::uint16_t> sizes;
  std::array<std::uint8_t, 2> pair{};
  double ratio = 0;
  json::Value extra;
  std::vector<std::optional<Side>> sides;
  server::WorkspaceId workspace;
  json::Nullable<std::string> series;
};
constexpr auto json_record(const Args*) {
  return json::record<Args>("Args", json::field("name", &Args::name), json::field("count", &Args::count),
                            json::field("sizes", &Args::sizes).defaulted(), json::field("pair", &Args::pair).defaulted(),
                            json::field("ratio", &Args::ratio).defaulted(), json::field("extra", &Args::extra).defaulted(),
                            json::field("sides", &Args::sides).defaulted(),
                            json::field("workspace", &Args::workspace).defaulted(),
                            json::field("series", &Args::series).defaulted());
}

// Read from text and from the parsed value must agree; what was read writes back stably.
template <class T>
void check_record(std::string_view text, const json::Value& parsed) {
  auto from_text = json::read_text<T>(text);
  auto from_value = json::read_value<T>(parsed);
  FUZZ_CHECK(from_text.ok() == from_value.ok());
  if (!from_text) {
    FUZZ_CHECK(!from_text.error().message.empty());
    FUZZ_CHECK(from_text.error().position.has_value());
    return;
  }
  const std::string written = json::to_json(*from_text);
  FUZZ_CHECK(written == json::to_json(*from_value));
  auto again = json::read_text<T>(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(json::to_json(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  if (!parsed) {
    // A text that doesn't parse fails every record with the parser's own error.
    const auto& error = parsed.error();
    FUZZ_CHECK(!error.message.empty() && error.position.has_value());
    FUZZ_CHECK(error.position->line >= 1 && error.position->column <= size);
    auto as_record = json::read_text<server::Me>(text);
    FUZZ_CHECK(!as_record && as_record.error().message == error.message);
    return 0;
  }
  FUZZ_CHECK(parsed->end != json::Value::npos && parsed->end <= size);

  // write -> read -> write: the compact form reads back as the same value and is a fixed point.
  const std::string dumped = parsed->dump();
  auto reread = json::parse(dumped);
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(*reread == *parsed);
  FUZZ_CHECK(reread->dump() == dumped);
  FUZZ_CHECK(reread->end == dumped.size());

  check_record<server::Me>(text, *parsed);
  check_record<server::Workspace>(text, *parsed);
  check_record<std::vector<server::Member>>(text, *parsed);
  check_record<server::Doc>(text, *parsed);
  check_record<server::AccessList>(text, *parsed);
  check_record<server::WsKeys>(text, *parsed);
  check_record<server::MyKeys>(text, *parsed);
  check_record<server::DeletePreview>(text, *parsed);
  check_record<server::Invite>(text, *parsed);
  check_record<server::Changes>(text, *parsed);
  check_record<server::Session>(text, *parsed);
  check_record<server::VerifyBody>(text, *parsed);
  check_record<Args>(text, *parsed);
  return 0;
}
