/*
 * Works out display names for this PC and its user, copies the start of a list, opens folders and
 * builds place keys, keeping no state between calls. The naming functions build on each other: the
 * short this_pc_name supplies the platform's computer name to the longer one, and my_display_name
 * falls back on name_from_email.
 */
#include "app/core/helpers.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/unicode.hpp"
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

namespace montaro::core {

std::string this_pc_name(std::optional<std::string> computer_name,
                         std::optional<std::string> profile) {
  std::string name = computer_name ? std::move(*computer_name) : std::string("Windows PC");
  if (profile) name += " (" + *profile + ")";
  return name;
}

std::string this_pc_name(std::optional<std::string> profile) {
  return this_pc_name(platform::computer_name(), std::move(profile));
}

std::string name_from_email(std::string_view email) {
  std::string_view local = email.substr(0, email.find('@'));
  if (local.empty()) return {};
  // Only the first character changes, so decode just enough of it.
  auto first_len = [&] {
    auto lead = static_cast<unsigned char>(local[0]);
    // The lead byte tells the length of a UTF-8 sequence: 0xC3 shifted right by 5 is 6, so two
    // bytes. The minimum below covers text that ends early.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    return std::min(len, local.size());
  }();
  std::u32string first = base::to_utf32(local.substr(0, first_len));
  // Ill-formed bytes decode to U+FFFD or to several characters; the text then stays as it was.
  if (first.size() != 1 || first[0] == U'\uFFFD') return std::string(local);
  return base::upper_full(first[0]) + std::string(local.substr(first_len));
}

std::string my_display_name(std::optional<std::string> user_name,
                            std::optional<std::string> user_email) {
  if (user_name) {
    std::u32string chars = base::to_utf32(*user_name);
    // True for an empty name as well, which therefore also falls back to the address.
    if (!std::all_of(chars.begin(), chars.end(), base::is_white_space)) {
      return std::move(*user_name);
    }
  }
  return name_from_email(user_email.value_or(std::string()));
}

std::vector<std::string> first_strings(std::span<const std::string> texts, std::size_t n) {
  auto count = std::min(n, texts.size());
  return {texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(count)};
}

base::Status open_in_explorer(std::string_view folder) {
  std::filesystem::path path(folder);
  std::error_code ec;
  // With an error code, is_directory answers false instead of throwing when the path can't be
  // examined.
  if (!path.is_absolute() || !std::filesystem::is_directory(path, ec)) {
    return base::fail("That folder isn't on this PC.");
  }
  if (!platform::can_shell_open()) {
    return base::fail(
        "Montaro runs here without a display, so it can't open a file manager window.");
  }
  return platform::shell_open(path);
}

std::string scope_key(std::optional<std::string_view> project) {
  // The prefix keeps a project named "library" ("project:library") apart from the library itself.
  if (!project) return "library";
  if (*project == "artifacts") return "artifacts";
  return "project:" + std::string(*project);
}

}  // namespace montaro::core
