// Who holds what, from a workspace's documents as other PCs wrote them: lines "id<TAB>body", the
// writing device and the scope taken from the line's place, the last line the project asked for
// ("-" for the library). Whatever the bodies, the answers keep their shape.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/storage/who_holds.hpp"
#include "fuzz/check.hpp"
#include "fuzz/tab_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const auto input = fuzz::tab_lines(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<server::Doc> docs;
  // Lines past the 64th pair are ignored, which bounds the work for one input.
  for (std::size_t i = 0; i < input.pairs.size() && i < 64; ++i) {
    server::Doc doc;
    doc.id = input.pairs[i].first;
    doc.body = input.pairs[i].second;
    doc.device_id = server::DeviceId(static_cast<std::int64_t>(i % 4) - 1);
    // Every third line keeps the default scope. Cycles of 3 and 4 pair each scope with each device
    // within 12 lines.
    if (i % 3 == 0) doc.scope = "library";
    if (i % 3 == 1) doc.scope = "project:p";
    docs.push_back(std::move(doc));
  }
  // An empty last line is still a project, with an empty name and the scope "project:";
  // "project:p" documents match only a last line of "p".
  const std::optional<std::string> project =
      input.last == "-" ? std::nullopt : std::optional<std::string>(input.last);
  const std::string scope = project ? "project:" + *project : "library";
  std::vector<server::Member> members(1);
  members[0].user.email = "a@example.com";
  members[0].devices.push_back({server::DeviceId(1), "Edit PC", ""});
  const storage::HoldersInput holders{docs, members, server::DeviceId(0), project, scope};

  const auto announced = storage::share_announcements(docs, project);
  std::set<std::string> share_ids;
  for (const auto& share : announced) share_ids.insert(share.doc->id);

  const auto pcs = storage::who_has_rows(holders);
  FUZZ_CHECK(pcs.empty() == announced.empty());
  std::set<std::string> devices;
  for (const auto& pc : pcs) {
    // A failed insert means a second row for the same device.
    FUZZ_CHECK(devices.insert(pc.device).second);
    FUZZ_CHECK(pc.total_files == pcs.front().total_files);
    FUZZ_CHECK(pc.sharer == !pc.shares.empty());
    FUZZ_CHECK(pc.sharer || pc.shared_files == 0);
  }
  std::size_t sharer_rows = 0;
  for (const auto& row : storage::file_holder_rows(holders)) {
    FUZZ_CHECK(share_ids.contains(row.doc_id));
    sharer_rows += row.sharer ? 1 : 0;
    if (row.all) FUZZ_CHECK(row.paths.empty() && !row.counts_only);
    // A row without all either lists paths or gives counts only, not both and not neither.
    if (!row.all) FUZZ_CHECK(row.counts_only == row.paths.empty());
  }
  // Compared with the announcements, not share_ids, because lines may repeat an id and the set
  // would merge them.
  FUZZ_CHECK(sharer_rows == announced.size());
  return 0;
}
