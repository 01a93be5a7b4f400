// Thumbnails of another PC's share across two application cores on the stand-in service: B's
// listing of A's share fetches the thumbnails of A's pictures and videos into B's cache and says
// so, and the `thumb` scheme answers the very bytes A made. Thumbnails A holds that are no PNG, too
// large or of too large a picture stay out, and an announcement A's account writes with unusable
// hashes, names and id leaves B's files outside the cache as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/detail/thumb_state.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/thumb_fetch.hpp"
#include "app/shares/thumb_folders.hpp"
#include "app/shares/thumb_names.hpp"
#include "app/shares/thumb_png.hpp"
#include "app/shares/thumb_serve.hpp"
#include "app/shares/thumbnails.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/share_pc.hpp"
#include "tests/support/sign_in.hpp"
#include "tests/support/stand_in_service.hpp"

namespace montaro::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string be32(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xffU));
  return out;
}

// A PNG header of the given size, padded with a text chunk to `total` bytes.
std::string png_of(std::uint32_t width, std::size_t total) {
  auto chunk = [](std::string_view type, std::string_view data) {
    const std::string body = std::string(type) + std::string(data);
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(shares::png_chunk_crc(body));
  };
  std::string ihdr = be32(width) + be32(16) + std::string("\x08\x02\x00\x00\x00", 5);
  std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
  const std::size_t rest = out.size() + 12 + 12;
  out += chunk("tEXt", std::string(total > rest ? total - rest : 0, 'x'));
  return out + chunk("IEND", "");
}

std::string blake3_of(const fs::path& file) {
  auto digests = engine::blobs::digest_file(file);
  EXPECT_TRUE(digests) << file;
  return digests ? digests->blake3.to_hex() : std::string();
}

// Every entry below the folder, files with their bytes, folders and links marked; the entries for
// which `skip` holds (and what is below them) left out.
std::map<std::string, std::string> tree_of(const fs::path& root,
                                           const std::function<bool(const std::string&)>& skip) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (skip(relative)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      out[relative] = "link";
    else if (it->is_directory())
      out[relative] = "folder";
    else
      out[relative] = file_bytes(it->path());
  }
  return out;
}

class PeerThumbs : public ::testing::Test {
 protected:
  PeerThumbs()
      : computer("COMPUTERNAME", "STUDIO"),
        listen("MONTARO_ENGINE_LISTEN", "127.0.0.1:0"),
        service(service_dir / "data") {}

  void SetUp() override {
    ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need the ffmpeg program";
    ASSERT_TRUE(
        test::make_media("-f lavfi -i testsrc2=size=320x240 -frames:v 1", folder / "pic.png"));
    ASSERT_TRUE(test::make_video(folder / "clip.mp4", 320, 240, "mpeg4", "testsrc2"));
    // Three more pictures whose thumbnails on A are doctored below.
    for (const char* name : {"not-png.png", "huge.png", "wide.png"}) {
      ASSERT_TRUE(test::make_media(std::string("-f lavfi -i color=size=64x48:color=0x") +
                                       (name[0] == 'n'   ? "ff0000"
                                        : name[0] == 'h' ? "00ff00"
                                                         : "0000ff") +
                                       " -frames:v 1",
                                   folder / name));
    }
    put_bytes(folder / "notes.txt", "slate 12");
    for (const auto& entry : fs::directory_iterator(folder)) {
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - 60min);
      hash[entry.path().filename().string()] = blake3_of(entry.path());
    }
    test::sign_in(ann.core(), service, "ann@example.com");
    test::sign_in(bob.core(), service, "bob@example.com");
    workspace = test::workspace_to_download(ann, bob, "Film");
    if (HasFailure()) return;
    {
      auto connection = ann.state().lock_database();
      auto id = shares::insert_share(connection->db, folder.string(), workspace.value, std::nullopt);
      ASSERT_TRUE(id);
      share_id = *id;
    }
    // A's own thumbnail folder already holds these, so A never makes them and offers them as
    // they are: one that is no PNG, one over the size limit, one of a picture too wide.
    const fs::path thumbs = shares::thumbs_folder(ann.state().data_folder(), share_id);
    put_bytes(thumbs / shares::thumb_name(hash["not-png.png"]), "<html>not a picture</html>");
    put_bytes(thumbs / shares::thumb_name(hash["huge.png"]), png_of(16, 1'500'000));
    put_bytes(thumbs / shares::thumb_name(hash["wide.png"]), png_of(5000, 2000));
    ann.start();
    bob.start();
  }

  // A's announcement as B reads it from the service, once it carries the thumbnail ticket.
  shares::ShareAnnouncement announced() {
    shares::ShareAnnouncement found;
    EXPECT_TRUE(test::wait_for(
        [&] {
          auto docs = documents::workspace_docs(bob.client(), workspace);
          if (!docs) return false;
          for (const server::Doc& doc : *docs) {
            if (!doc.id.starts_with(documents::k_share_doc_prefix)) continue;
            auto parsed = shares::parse_share_announcement(doc.body);
            if (parsed && !parsed->thumbs_ticket.empty() && parsed->catalog.size() == hash.size()) {
              found = *parsed;
              doc_id = doc.id;
              return true;
            }
          }
          return false;
        },
        120s));
    return found;
  }

  std::size_t thumbs_changed() {
    std::size_t n = 0;
    for (const auto& e : bob.core().t.events->events()) n += e.first == "thumbs-changed";
    return n;
  }

  // B's gate has started and ended a fetch for the document.
  bool fetch_ended(const std::string& id) {
    auto held = shares::detail::thumb_state(bob.state()).lock();
    return held->last_fetch.contains(id) && !held->in_flight.contains(id);
  }

  fs::path bob_cache() { return shares::thumb_cache_folder(bob.state().data_folder()); }

  std::set<std::string> cached() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(bob_cache(), ec))
      names.insert(e.path().filename().string());
    return names;
  }

  test::EnvGuard computer;
  test::EnvGuard listen;
  test::TempDir service_dir;
  test::StandInService service;
  test::TempDir here;
  const fs::path folder = here / "Footage";
  test::SharePc ann{service}, bob{service};
  server::WorkspaceId workspace{0};
  std::int64_t share_id = 0;
  std::string doc_id;
  std::map<std::string, std::string> hash;  // by file name
};

TEST_F(PeerThumbs, BobsListingFetchesAnnsThumbnailsAndTheSchemeAnswersTheirBytes) {
  const shares::ShareAnnouncement a = announced();
  ASSERT_FALSE(doc_id.empty());
  const std::string ws = "{\"workspace\":" + std::to_string(workspace.value) + "}";
  auto listed = bob.core().call("list_workspace_shares", ws);
  ASSERT_TRUE(listed.ok) << listed.json;
  ASSERT_TRUE(test::wait_for([&] { return fetch_ended(doc_id); }, 60s));
  EXPECT_EQ(thumbs_changed(), 1U);

  const std::string pic = shares::thumb_name(hash["pic.png"]);
  const std::string clip = shares::thumb_name(hash["clip.mp4"]);
  EXPECT_EQ(cached(), (std::set<std::string>{pic, clip}));
  const fs::path anns = shares::thumbs_folder(ann.state().data_folder(), share_id);
  for (const std::string& name : {pic, clip}) {
    const std::string made = file_bytes(anns / name);
    ASSERT_TRUE(shares::is_thumb_png(made)) << name;
    std::string upper = name.substr(0, 64);
    std::ranges::transform(upper, upper.begin(),
                           [](char c) { return static_cast<char>(std::toupper(c)); });
    const shares::ThumbReply reply = shares::serve_thumb(bob.state().data_folder(), "/" + upper);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, made) << name;
  }
  // The fetch's working folder went with its success.
  std::error_code ec;
  EXPECT_FALSE(
      fs::exists(bob.state().data_folder() / "pulls" / shares::thumbs_work_name(doc_id), ec));

  // Within the minute a second listing starts no fetch, though three thumbnails are still missing.
  ASSERT_TRUE(bob.core().call("list_workspace_shares", ws).ok);
  EXPECT_EQ(thumbs_changed(), 1U);

  // A file in the cache under a fetched name is never replaced, even when asked for by hand.
  put_bytes(bob_cache() / pic, "mine");
  fs::remove(bob_cache() / clip);
  std::shared_ptr<core::TransferEngine> engine = bob.state().engine_if_running();
  ASSERT_TRUE(engine);
  auto placed =
      shares::fetch_thumbs_blocking(*engine->transfer(), bob.state().data_folder(), doc_id,
                                    a.thumbs_ticket, {hash["pic.png"], hash["clip.mp4"]});
  EXPECT_EQ(placed, std::optional<std::size_t>(1));
  EXPECT_EQ(file_bytes(bob_cache() / pic), "mine");
  EXPECT_EQ(file_bytes(bob_cache() / clip), file_bytes(anns / clip));
}

TEST_F(PeerThumbs, ADoctoredAnnouncementChangesNothingOutsideTheCache) {
  const shares::ShareAnnouncement real = announced();
  ASSERT_FALSE(doc_id.empty());
  // B's files outside the cache, but for its database and engine, which any command touches.
  auto outside = [&] {
    return tree_of(bob.state().data_folder(), [](const std::string& path) {
      return path.starts_with("thumbcache") || path.find("montaro.db") != std::string::npos ||
             path.find("store") != std::string::npos || path.ends_with(".log");
    });
  };
  put_bytes(bob.state().data_folder() / "x.png", "already here");
  put_bytes(bob.state().data_folder() / "pulls" / "x.png", "already here too");
  const auto before = outside();

  // As A's account and PC: a second announcement with an id holding "/", names that climb out,
  // hashes that are no hashes, and A's real thumbnail ticket.
  shares::ShareAnnouncement doctored = real;
  auto item = [](std::string path, std::string blake3) {
    shares::CatalogItem out;
    out.path = std::move(path);
    out.size = 10;
    out.blake3 = std::move(blake3);
    return out;
  };
  std::string upper = hash["pic.png"];
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });
  doctored.catalog = {item("../x.png", hash["pic.png"]),
                      item("a.png", "../../x"),
                      item("b.png", upper),
                      item("c.png", std::string(64, 'z')),
                      item("d.png", hash["not-png.png"]),
                      item("e.jpg", hash["huge.png"]),
                      item("f.mov", hash["wide.png"]),
                      item("g.png", hash["pic.png"] + "/..")};
  const std::string bad_id = doc_id + "/../../../x";
  const std::string body = shares::write_share_announcement(doctored);
  auto put = documents::put_workspace_doc(ann.client(), workspace, bad_id,
                                          core::scope_key(std::nullopt), body);
  ASSERT_TRUE(put) << put.error().full_text();

  const std::string ws = "{\"workspace\":" + std::to_string(workspace.value) + "}";
  auto listed = bob.core().call("list_workspace_shares", ws);
  ASSERT_TRUE(listed.ok) << listed.json;
  ASSERT_TRUE(test::wait_for([&] { return fetch_ended(doc_id) && fetch_ended(bad_id); }, 60s));

  // Only the real share's two good thumbnails arrived; the doctored one placed nothing.
  EXPECT_EQ(cached(), (std::set<std::string>{shares::thumb_name(hash["pic.png"]),
                                             shares::thumb_name(hash["clip.mp4"])}));
  EXPECT_EQ(thumbs_changed(), 1U);
  EXPECT_EQ(outside(), before);
  EXPECT_EQ(file_bytes(bob.state().data_folder() / "x.png"), "already here");
  // Nothing reached the service's or A's folders either.
  EXPECT_FALSE(fs::exists(here / "x.png"));
  EXPECT_FALSE(fs::exists(here / "x"));
}

}  // namespace
}  // namespace montaro::startup
