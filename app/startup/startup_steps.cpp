#include "app/startup/startup_steps.hpp"

#include <algorithm>
#include <chrono>

#include "base/small_file.hpp"

namespace montaro::startup {

namespace fs = std::filesystem;

std::optional<std::string> development_profile(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string profile(value);
  bool alnum = std::all_of(profile.begin(), profile.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (!alnum) return std::nullopt;
  return profile;
}

fs::path data_folder_path(const fs::path& app_data, const std::optional<std::string>& profile) {
  fs::path folder = app_data / k_app_identifier;
  if (profile) folder = folder / "profiles" / *profile;
  return folder;
}

void remove_old_encoder_folder(const fs::path& data_folder) {
  std::error_code ec;
  fs::path folder = data_folder / "ffmpeg";
  if (fs::is_regular_file(folder / "ffmpeg.exe", ec)) {
    fs::remove_all(folder, ec);
  }
}

void remove_old_review_copies(const fs::path& data_folder, fs::file_time_type now) {
  constexpr auto k_max_age = std::chrono::seconds(30L * 24 * 60 * 60);
  std::error_code ec;
  fs::directory_iterator it(data_folder / "review", ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code entry_ec;
    if (!entry.is_directory(entry_ec)) continue;
    auto stamp = fs::last_write_time(entry.path() / "ready.json", entry_ec);
    if (entry_ec) {
      entry_ec.clear();
      stamp = fs::last_write_time(entry.path(), entry_ec);
      if (entry_ec) continue;
    }
    if (now > stamp && now - stamp > k_max_age) fs::remove_all(entry.path(), entry_ec);
  }
}

void roll_network_log(const fs::path& data_folder) {
  constexpr std::uintmax_t k_max_size = 4 * 1024 * 1024;
  std::error_code ec;
  fs::path log = data_folder / "network.log";
  auto size = fs::file_size(log, ec);
  if (!ec && size > k_max_size) fs::rename(log, data_folder / "network.old.log", ec);
}

bool started_by_autostart(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--autostart") != args.end();
}

base::Status check_test_ca(const fs::path& file) {
  constexpr std::size_t k_most = 1 << 20;  // a few certificates
  auto text = base::read_small_file(file, k_most);
  if (!text) return base::fail(std::move(text).error());
  if (text->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return base::fail(file.string() + " holds no certificate");
  return {};
}

}  // namespace montaro::startup
