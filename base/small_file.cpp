/*
 * Reads a file in one go and enforces the cap on the bytes actually read, not on a reported size.
 */
#include "base/small_file.hpp"

#include <fstream>

namespace montaro::base {

Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t most) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("can't read " + file.string());
  // One byte extra reveals an oversized file: with most = 4, reading 5 bytes means too big, while
  // 4 or fewer are the whole file.
  std::string text(most + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > most) return fail(file.string() + " is too big");
  return text;
}

}  // namespace montaro::base
