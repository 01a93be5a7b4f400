/*
 * Writes the bytes through C's buffered stdio and turns the first step that fails into an error
 * built from errno.
 */
#include "app/media/file_write.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace montaro::media {

base::Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto system_failure = [] {
    const int code = errno;
    return base::fail(base::Error(std::generic_category().message(code),
                                  std::error_code(code, std::generic_category())));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return system_failure();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    return system_failure();
  // Buffered bytes may reach the file only now, so closing can fail like a write. Releasing first
  // keeps the pointer from closing it twice.
  if (std::fclose(file.release()) != 0) return system_failure();
  return {};
}

}  // namespace montaro::media
