// The transcription worker's command line, NUL-separated arguments: numbers read as a reference
// reader reads them, and the child's command line made from it carries the positions the
// supervisor means and every other option as it was, also one left without a value.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "fuzz/check.hpp"
#include "transcribe/options.hpp"
#include "transcribe/supervisor.hpp"

namespace {

using namespace montaro::transcribe;

// One optional sign, then only decimal digits that fit.
template <class I>
std::optional<I> reference(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (std::is_signed_v<I> && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  I value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Arguments arguments{"montaro-transcribe"};
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  for (const auto& argument : arguments) {
    FUZZ_CHECK(parse_signed(argument) == reference<std::int64_t>(argument));
    FUZZ_CHECK(parse_unsigned(argument) == reference<std::uint64_t>(argument));
  }

  // As supervise() runs a child: the first try, then the retry of one chunk.
  const Arguments base = base_child_arguments(arguments);
  const std::int64_t start_ms = signed_option(arguments, "--start-ms").value_or(0);
  const auto limit_ms = signed_option(arguments, "--limit-ms");
  for (bool retry : {false, true}) {
    Arguments child{"montaro-transcribe"};
    for (auto& a : child_arguments(base, start_ms, retry, limit_ms)) child.push_back(a);
    FUZZ_CHECK(has_argument(child, "--worker"));
    FUZZ_CHECK(signed_option(child, "--start-ms") == start_ms);
    if (retry) {
      const auto limit = signed_option(child, "--limit-ms");
      FUZZ_CHECK(limit && (*limit > start_ms || start_ms == INT64_MAX));
      // The supervisor's own options come first, so a "--timing" of the parent's can't win.
      FUZZ_CHECK(option_value(child, "--timing") == "tokens");
    } else {
      FUZZ_CHECK(signed_option(child, "--limit-ms") == limit_ms);
    }
    // Options the supervisor passes on keep their values, and one without a value (the last
    // argument) stays without: unless a removed "--start-ms" or "--limit-ms" pair was one's value
    // or took one as its own.
    if (has_argument(arguments, "--start-ms") || has_argument(arguments, "--limit-ms")) continue;
    for (std::string_view name : {"--model", "--input", "--language", "--vad", "--dtw-mem"}) {
      FUZZ_CHECK(option_value(child, name) == option_value(arguments, name));
    }
    if (!retry) FUZZ_CHECK(option_value(child, "--timing") == option_value(arguments, "--timing"));
  }
  return 0;
}
