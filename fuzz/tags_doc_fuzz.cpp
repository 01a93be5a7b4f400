// Tag logs as other PCs write them, and tag texts as people type them: what reads writes back to
// text that reads as the same log, the fold names only tags some entry put on, and a cleaned tag
// is already clean, within its length and without doubled or outer spaces.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

#include "app/assets/tag_text.hpp"
#include "app/assets/tags_doc.hpp"
#include "base/unicode.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  using namespace montaro::assets;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto doc = parse_tags_doc(text)) {
    auto again = parse_tags_doc(write_tags_doc(*doc));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *doc);
    std::set<std::pair<std::string, std::string>> added;
    for (const TagOp& op : doc->ops) {
      if (op.on) added.insert({op.asset, op.tag});
    }
    for (const auto& [asset, tags] : current_tags({*doc})) {
      FUZZ_CHECK(!tags.empty());
      for (const std::string& tag : tags) FUZZ_CHECK(added.contains({asset, tag}));
    }
    // Pushed again, every change leaves one entry per asset and tag.
    std::vector<TagOp> ops;
    for (const TagOp& op : doc->ops) push_tag_op(ops, op.asset, op.tag, op.on, op.at);
    std::set<std::pair<std::string, std::string>> pairs;
    for (const TagOp& op : ops) FUZZ_CHECK(pairs.insert({op.asset, op.tag}).second);
  }
  if (auto tag = clean_tag(text)) {
    FUZZ_CHECK(!tag->empty());
    FUZZ_CHECK(base::to_utf32(*tag).size() <= k_max_tag_chars);
    FUZZ_CHECK(tag->front() != ' ' && tag->back() != ' ');
    FUZZ_CHECK(tag->find("  ") == std::string::npos);
    FUZZ_CHECK(tag->find(',') == std::string::npos);
    FUZZ_CHECK(clean_tag(*tag) == tag);
  }
  if (auto automatic = auto_tag(text)) {
    FUZZ_CHECK(!automatic->empty() && automatic->size() <= 10);
    for (char c : *automatic) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
  }
  return 0;
}
