#include "app/transcripts/subtitle_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <span>

#include "base/atomic_file.hpp"
#include "base/error_domain.hpp"

namespace montaro::transcripts {
namespace {

base::Error save_failed(int err) {
  return base::Error("Couldn't save it there", base::errno_code(err))
      .caused_by(base::os_error_text(err));
}

// A short name of its own per save, so a long chosen name can't make the temporary one too long
// and two saves into one folder at once can't share it.
std::filesystem::path subtitle_temp_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> next{0};
  const std::string name = ".montaro-save-" + std::to_string(::getpid()) + "-" +
                           std::to_string(next.fetch_add(1)) + ".tmp";
  return target.parent_path() / name;
}

}  // namespace

std::string srt_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  return std::string(base) + ".srt";
}

base::Status write_subtitle_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path target = file;
  base::AtomicWriteOptions options;
  struct stat existing {};
  if (::lstat(file.c_str(), &existing) == 0) {
    // A link chosen in the dialog means the file it points to, as writing in place would.
    if (S_ISLNK(existing.st_mode)) {
      std::error_code failed;
      target = std::filesystem::canonical(file, failed);
      if (failed) return base::fail(save_failed(failed.value()));
      if (::stat(target.c_str(), &existing) != 0) return base::fail(save_failed(errno));
    }
    if (S_ISDIR(existing.st_mode)) return base::fail(save_failed(EISDIR));
    // The rename would put a plain file in place of a device or pipe rather than write to it.
    if (!S_ISREG(existing.st_mode)) return base::fail(save_failed(EPERM));
    if (::access(target.c_str(), W_OK) != 0) return base::fail(save_failed(errno));
    options.mode = existing.st_mode & 07777;
    options.exact_mode = true;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto written = base::write_file_atomically(target, subtitle_temp_beside(target),
                                             std::span(bytes, text.size()), options);
  if (!written) return base::fail(save_failed(written.error().err));
  return {};
}

}  // namespace montaro::transcripts
