#include "app/resolve/pe_version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/unique_fd.hpp"

namespace montaro::resolve {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The image's bytes, from memory or from the file. Every read is checked against the end first, so
// nothing is allocated for a length the image can't hold.
class Source {
 public:
  explicit Source(std::uint64_t size) : size_(size) {}
  virtual ~Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  std::optional<Bytes> read(std::uint64_t offset, std::uint64_t length) const {
    if (offset > size_ || length > size_ - offset) return std::nullopt;
    Bytes out(static_cast<std::size_t>(length));
    if (!out.empty() && !fill(offset, out)) return std::nullopt;
    return out;
  }

 private:
  virtual bool fill(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  std::uint64_t size_;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes)
      : Source(bytes.size()), bytes_(bytes) {}

 private:
  bool fill(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }
  std::span<const std::uint8_t> bytes_;
};

// A program may be hundreds of megabytes; only the few pieces on the way are read.
class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : Source(size), fd_(fd) {}

 private:
  bool fill(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got =
          pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // a file that shrank meanwhile, or a read error
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  int fd_;
};

std::uint16_t u16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr std::size_t k_dos_header = 64;
constexpr std::size_t k_lfanew_at = 0x3C;
constexpr std::size_t k_file_header = 24;  // "PE\0\0" and the COFF header
constexpr std::uint16_t k_pe32 = 0x10B;
constexpr std::uint16_t k_pe32_plus = 0x20B;
constexpr std::size_t k_resource_directory = 2;  // index in the optional header's data directories
constexpr std::size_t k_section_header = 40;
constexpr std::size_t k_directory_header = 16;
constexpr std::size_t k_directory_entry = 8;
constexpr std::size_t k_data_entry = 16;
constexpr std::uint32_t k_subdirectory = 0x80000000u;
constexpr std::uint32_t k_rt_version = 16;
constexpr std::uint32_t k_fixed_signature = 0xFEEF04BDu;
constexpr std::size_t k_fixed_info = 52;
// wLength, wValueLength, wType, then the key "VS_VERSION_INFO" with its NUL in UTF-16LE; the value
// starts at the next multiple of 4.
constexpr std::size_t k_key_at = 6;
constexpr std::string_view k_version_key{"VS_VERSION_INFO", 16};
constexpr std::size_t k_value_at = (k_key_at + 2 * k_version_key.size() + 3) / 4 * 4;

struct Section {
  std::uint32_t address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

struct Image {
  const Source& source;
  std::vector<Section> sections;
  std::uint64_t resource_root;  // the resource directory's address in memory

  // `length` bytes at a memory address, when one section holds all of them in the file.
  std::optional<Bytes> at_address(std::uint64_t address, std::uint64_t length) const {
    for (const Section& s : sections) {
      const std::uint64_t extent = std::max(s.virtual_size, s.raw_size);
      if (address < s.address || address - s.address >= extent) continue;
      const std::uint64_t inside = address - s.address;
      if (length > s.raw_size || inside > s.raw_size - length) return std::nullopt;
      return source.read(std::uint64_t{s.raw_offset} + inside, length);
    }
    return std::nullopt;
  }

  // Offsets inside the resource tree count from its root; both are 32-bit values, so the sum in
  // 64 bits can't overflow.
  std::optional<Bytes> in_resources(std::uint64_t offset, std::uint64_t length) const {
    return at_address(resource_root + offset, length);
  }
};

struct Entry {
  std::uint32_t name;    // an id, or with the high bit a name's offset
  std::uint32_t target;  // a data entry's offset, or with the high bit a subdirectory's
};

// The entries of the resource directory at `offset`: all of them, or only the first.
std::optional<std::vector<Entry>> directory(const Image& image, std::uint32_t offset,
                                            bool first_only) {
  const auto header = image.in_resources(offset, k_directory_header);
  if (!header) return std::nullopt;
  const std::uint32_t count = std::uint32_t{u16(*header, 12)} + u16(*header, 14);
  if (count == 0) return std::nullopt;
  const std::uint32_t wanted = first_only ? 1 : count;
  const auto raw = image.in_resources(std::uint64_t{offset} + k_directory_header,
                                      std::uint64_t{wanted} * k_directory_entry);
  if (!raw) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(wanted);
  for (std::uint32_t i = 0; i < wanted; ++i) {
    entries.push_back({u32(*raw, i * k_directory_entry), u32(*raw, i * k_directory_entry + 4)});
  }
  return entries;
}

std::optional<std::uint32_t> subdirectory(const Entry& entry) {
  if ((entry.target & k_subdirectory) == 0) return std::nullopt;
  return entry.target & ~k_subdirectory;
}

// Type, name, language: exactly three levels, so a directory that points back at itself ends
// the walk at a level where a data entry is due instead of going round.
std::optional<std::uint32_t> version_data_entry(const Image& image) {
  const auto types = directory(image, 0, false);
  if (!types) return std::nullopt;
  const auto version = std::find_if(types->begin(), types->end(), [](const Entry& e) {
    return e.name == k_rt_version && subdirectory(e);
  });
  if (version == types->end()) return std::nullopt;
  const auto names = directory(image, *subdirectory(*version), true);
  if (!names || !subdirectory(names->front())) return std::nullopt;
  const auto languages = directory(image, *subdirectory(names->front()), true);
  if (!languages || subdirectory(languages->front())) return std::nullopt;
  return languages->front().target;
}

std::optional<std::string> version_from_block(const Bytes& block, std::uint32_t data_size) {
  const std::uint16_t length = u16(block, 0);
  const std::uint16_t value_length = u16(block, 2);
  for (std::size_t i = 0; i < k_version_key.size(); ++i) {
    if (u16(block, k_key_at + 2 * i) != static_cast<unsigned char>(k_version_key[i])) {
      return std::nullopt;
    }
  }
  if (length > data_size || value_length < k_fixed_info || k_value_at + value_length > length) {
    return std::nullopt;
  }
  if (u32(block, k_value_at) != k_fixed_signature) return std::nullopt;
  const std::uint32_t ms = u32(block, k_value_at + 8);
  const std::uint32_t ls = u32(block, k_value_at + 12);
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

std::optional<std::string> file_version(const Source& source) {
  const auto dos = source.read(0, k_dos_header);
  if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = u32(*dos, k_lfanew_at);
  const auto file_header = source.read(pe, k_file_header);
  if (!file_header || u32(*file_header, 0) != 0x00004550u) return std::nullopt;  // "PE\0\0"
  const std::uint16_t section_count = u16(*file_header, 6);
  const std::uint16_t optional_size = u16(*file_header, 20);

  const std::uint64_t optional_at = pe + k_file_header;
  const auto magic = source.read(optional_at, 2);
  if (!magic) return std::nullopt;
  std::size_t directories_at = 0;
  if (u16(*magic, 0) == k_pe32) {
    directories_at = 96;
  } else if (u16(*magic, 0) == k_pe32_plus) {
    directories_at = 112;
  } else {
    return std::nullopt;
  }
  const std::size_t resource_at = directories_at + 8 * k_resource_directory;
  if (optional_size < resource_at + 8) return std::nullopt;
  const auto optional_header = source.read(optional_at, resource_at + 8);
  if (!optional_header) return std::nullopt;
  // NumberOfRvaAndSizes, just before the directories.
  if (u32(*optional_header, directories_at - 4) <= k_resource_directory) return std::nullopt;
  const std::uint32_t resource_root = u32(*optional_header, resource_at);
  if (resource_root == 0) return std::nullopt;

  const auto table =
      source.read(optional_at + optional_size, std::uint64_t{section_count} * k_section_header);
  if (!table) return std::nullopt;
  Image image{source, {}, resource_root};
  image.sections.reserve(section_count);
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t at = i * k_section_header;
    image.sections.push_back(
        {u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 16), u32(*table, at + 20)});
  }

  const auto data_entry_at = version_data_entry(image);
  if (!data_entry_at) return std::nullopt;
  const auto data_entry = image.in_resources(*data_entry_at, k_data_entry);
  if (!data_entry) return std::nullopt;
  const std::uint32_t data_size = u32(*data_entry, 4);
  // Only the head of the block is needed: its header, key and fixed information.
  constexpr std::size_t k_head = k_value_at + k_fixed_info;
  if (data_size < k_head) return std::nullopt;
  const auto block = image.at_address(u32(*data_entry, 0), k_head);
  if (!block) return std::nullopt;
  return version_from_block(*block, data_size);
}

}  // namespace

std::optional<std::string> pe_file_version(std::span<const std::uint8_t> image) {
  return file_version(MemorySource(image));
}

std::optional<std::string> pe_file_version(const std::filesystem::path& program) {
  // Not blocking on open, so a path naming a FIFO can't hang the caller.
  base::UniqueFd fd(open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file_version(FileSource(fd.get(), static_cast<std::uint64_t>(info.st_size)));
}

}  // namespace montaro::resolve
