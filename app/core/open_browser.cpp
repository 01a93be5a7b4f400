#include "app/core/open_browser.hpp"

#include <chrono>
#include <optional>

#include "app/core/adapted_texts.hpp"
#include "base/fill.hpp"
#include "platform/process.hpp"

namespace montaro::core {
namespace {

// How long the desktop's opener has to say it couldn't open the link; one still running then
// has taken it over.
constexpr std::chrono::seconds k_browser_opener_verdict{5};

// The opener's exit code as the failure's code; 127, as a shell says it, when it can't start,
// and 128 plus the signal when one ended it.
std::optional<int> browser_failure_code(const std::string& url) {
  auto ended = platform::shell_open_status(url, k_browser_opener_verdict);
  if (!ended) return 127;
  if (!*ended || (*ended)->success()) return std::nullopt;
  if ((*ended)->code) return *(*ended)->code;
  return 128 + (*ended)->signal.value_or(0);
}

}  // namespace

base::Status open_in_browser(const std::string& url) {
  if (auto code = browser_failure_code(url)) {
    return base::fail(base::fill(k_browser_not_opened, {std::to_string(*code), url}));
  }
  return {};
}

}  // namespace montaro::core
