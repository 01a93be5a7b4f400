/*
 * Turns the working-folder texts of a pack into folders usable on this PC. Each text is first
 * classed by its form; a relative or empty one, or an absolute one that is a folder here, passes
 * through unchanged. For the rest, the last part of the path names a folder under the root's
 * "Working" tree, which is created on the way. The result has an entry for each number of the
 * input, whether or not that creation worked.
 */
#include "app/checkout/working_folder_defaults.hpp"

#include <system_error>
#include <vector>

#include "app/core/helpers.hpp"
#include "base/beneath.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

bool folder_text_separator(char c) { return c == '\\' || c == '/'; }

bool drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The separator after the colon is required, so "C:Cache" is no drive path and counts as kept.
bool drive_form(std::string_view text) {
  return text.size() >= 3 && drive_letter(text[0]) && text[1] == ':' &&
         folder_text_separator(text[2]);
}

bool network_form(std::string_view text) {
  return text.size() >= 2 && folder_text_separator(text[0]) && folder_text_separator(text[1]);
}

// The parts after the path's root, empty ones dropped; "\" separates only in Windows forms.
std::vector<std::string_view> parts_after_root(std::string_view text) {
  // Settled before the root is cut off, because the remaining text no longer shows which form it
  // had.
  const bool windows = drive_form(text) || network_form(text);
  if (drive_form(text)) {
    text.remove_prefix(2);
  } else if (network_form(text)) {
    while (!text.empty() && folder_text_separator(text.front())) text.remove_prefix(1);
    std::size_t server = 0;
    while (server < text.size() && !folder_text_separator(text[server])) ++server;
    // The server is no folder: "\\nas\projects\Cache" leaves "\projects\Cache", and "\\nas" leaves
    // nothing.
    text.remove_prefix(server);
  }
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  // Runs one step past the last character so that a final part without a trailing separator is
  // closed too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool ends = i == text.size() || text[i] == '/' || (windows && text[i] == '\\');
    if (!ends) continue;
    if (i > begin) parts.push_back(text.substr(begin, i - begin));
    begin = i + 1;
  }
  return parts;
}

bool folder_exists_here(const std::string& text) {
  std::error_code ec;
  return fs::is_directory(fs::path(text), ec);
}

}  // namespace

FolderForm working_folder_form(std::string_view text) {
  // Must come before the "/" test, since "//nas/share" also starts with a slash.
  if (drive_form(text) || network_form(text)) return FolderForm::elsewhere;
  if (text.starts_with('/')) return FolderForm::this_pc;
  return FolderForm::kept;
}

std::optional<std::string> last_folder_name(std::string_view text) {
  const std::vector<std::string_view> parts = parts_after_root(text);
  if (parts.empty() || parts.back() == "." || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

fs::path default_working_root(const fs::path& root, std::string_view ws_name,
                              std::string_view project_name) {
  return root / "Working" / core::safe_file_name(ws_name) / core::safe_file_name(project_name);
}

std::map<std::uint64_t, std::string> default_working_folders(
    const std::map<std::uint64_t, std::string>& pack_folders, const fs::path& root,
    std::string_view ws_name, std::string_view project_name) {
  std::map<std::uint64_t, std::string> out;
  for (const auto& [number, text] : pack_folders) {
    const FolderForm form = working_folder_form(text);
    if (form == FolderForm::kept || (form == FolderForm::this_pc && folder_exists_here(text))) {
      out.emplace(number, text);
      continue;
    }
    const std::optional<std::string> last = last_folder_name(text);
    const std::string name =
        core::safe_file_name(last ? *last : "Folder " + std::to_string(number));
    // Has to spell the same path as default_working_root plus the name, or the folder made and the
    // folder returned would differ.
    const std::string relative = "Working/" + core::safe_file_name(ws_name) + "/" +
                                 core::safe_file_name(project_name) + "/" + name;
    std::error_code ec;
    // The root must exist before it can be opened; if it can't be, the path is still returned
    // below.
    fs::create_directories(root, ec);
    if (auto top = base::open_folder(root)) {
      (void)base::open_folder_beneath(top->get(), relative, true);
    }
    out.emplace(number, (default_working_root(root, ws_name, project_name) / name).string());
  }
  return out;
}

}  // namespace montaro::checkout
