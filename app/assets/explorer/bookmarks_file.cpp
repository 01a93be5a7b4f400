/*
 * Keeps one line of the GTK bookmarks file in step with a target folder. `keep_bookmark` opens the
 * file, makes sure that it is a plain one of bearable size and reads it whole.
 * `bookmarks_with_line` then works out the new text, and the file is replaced only when that
 * differs from the old.
 */
#include "app/assets/explorer/bookmarks_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include "app/assets/explorer/bookmarks_line.hpp"
#include "base/atomic_file.hpp"
#include "base/unique_fd.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

// Far beyond any real list of bookmarks; a bigger file is left as it is rather than read whole.
constexpr std::size_t k_most_bookmark_bytes = std::size_t{64} << 20;

base::Failure<base::Error> failed_on(std::string what, int err) {
  return base::fail(what + ": " + std::strerror(err));
}

// A read may give fewer bytes than asked for, so it goes on until `size` are in. If the file has
// shrunk since it was measured, the text is cut to what came rather than left padded with zeros.
base::Result<std::string> read_all(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    // A signal came before any byte was read; that is no failure, so the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed_on("reading the bookmarks", errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

base::Status replace_with(const fs::path& file, const std::string& text, unsigned mode) {
  base::AtomicWriteOptions options;
  options.mode = mode;
  options.exact_mode = true;
  // In the same folder, since a rename can't cross file systems; "bookmarks" gives
  // ".bookmarks.montaro-partial".
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".montaro-partial");
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = base::write_file_atomically(file, temp, bytes, options);
  if (!written) return failed_on("writing the bookmarks", written.error().err);
  return {};
}

}  // namespace

std::optional<fs::path> bookmarks_file(const EnvRead& env) {
  // A relative or empty value counts as unset: "rel" with the home "/h" gives
  // "/h/.config/gtk-3.0/bookmarks".
  if (const auto config = env("XDG_CONFIG_HOME"); config && config->starts_with('/'))
    return fs::path(*config) / "gtk-3.0" / "bookmarks";
  if (const auto home = env("HOME"); home && home->starts_with('/'))
    return fs::path(*home) / ".config" / "gtk-3.0" / "bookmarks";
  return std::nullopt;
}

base::Status keep_bookmark(const fs::path& file, const std::optional<fs::path>& target) {
  const std::optional<std::string> uri =
      target ? std::optional<std::string>(file_uri(target->string())) : std::nullopt;
  // Opened without following a link, so a bookmarks file that is one is never read or replaced.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    // O_NOFOLLOW reports a link at the end of the path as ELOOP; leaving it alone counts as
    // success.
    if (errno == ELOOP) return {};
    if (errno != ENOENT) return failed_on("opening the bookmarks", errno);
    // There is no line to take out, so neither the file nor its folder is made.
    if (!uri) return {};
    std::error_code made;
    fs::create_directories(file.parent_path(), made);
    if (made) return failed_on("making the bookmarks folder", made.value());
    // Always has a value here, since empty text with a `uri` becomes our one line.
    const auto text = bookmarks_with_line({}, uri);
    return replace_with(file, text.value_or(std::string()), 0644);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed_on("reading the bookmarks", errno);
  // A folder opens for reading without an error, and O_NONBLOCK lets a pipe open without waiting
  // for a writer, so both get this far and are turned away here.
  if (!S_ISREG(st.st_mode)) return {};
  if (static_cast<std::uint64_t>(st.st_size) > k_most_bookmark_bytes) return {};
  auto text = read_all(fd.get(), static_cast<std::size_t>(st.st_size));
  if (!text) return base::fail(std::move(text).error());
  fd.reset();
  const auto changed = bookmarks_with_line(*text, uri);
  if (!changed) return {};
  // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
  // also holds.
  return replace_with(file, *changed, static_cast<unsigned>(st.st_mode & 07777));
}

}  // namespace montaro::assets::explorer
