// Announcing shares to the workspace through the stand-in: sealed on the way, opened by another
// member, refused past the size limit, withdrawn when empty, removed when unshared, and written
// again when the stored one went or was written over.

#include "app/shares/announce.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/core/app_services.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/announcement_check.hpp"
#include "app/shares/share_db.hpp"
#include "engine/blobs/ticket.hpp"
#include "tests/support/held_engine.hpp"
#include "tests/support/held_shares.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::shares {
namespace {

namespace asio = boost::asio;

// Compared word for word with the entry's announce_error, so a change to the user's message has to
// be made here as well.
const std::string k_too_many =
    "This folder has too many files to list for the others (about 35,000 is the most). Share its "
    "subfolders one by one instead.";

// With the names of `files`, about 97% of the limit once packed and sealed.
constexpr std::size_t k_files_under_limit = 35'500;

// Pads the decimal digits of n to the 64 characters of a hash: hex_of(7, 'b') is 63 times 'b' and
// then "7". Decimal digits are hex digits too, so the result reads as a valid root as long as pad
// is one.
std::string hex_of(std::uint64_t n, char pad) {
  std::string text = std::to_string(n);
  return std::string(64 - text.size(), pad) + text;
}

// Files with long names and hashes that don't pack, as a real folder's would.
std::vector<engine::blobs::FileEntry> files(std::size_t count, std::uint64_t seed = 1) {
  std::vector<engine::blobs::FileEntry> out;
  out.reserve(count);
  // The generator below only shifts and xors, so a state of 0 would stay 0 and make each hash 64
  // zeros. Seeds must not be 0; different seeds give different hashes for the same paths.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull;
  auto hex = [&x] {
    static const char digits[] = "0123456789abcdef";
    std::string h(64, '0');
    for (char& c : h) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // One step of the generator per character, of which the low four bits pick the digit.
      c = digits[x & 15];
    }
    return h;
  };
  for (std::size_t i = 0; i < count; ++i) {
    // Sizes are 1000 + i, so files(3) adds up to 3003 bytes. The two hex() calls in the braces run
    // left to right, which makes the list the same on each call with the same seed; tests rely on
    // that when they build it again to compare.
    out.push_back({"Camera A/Day " + std::to_string(i % 7) + "/Interview take " +
                       std::to_string(i) + " wide shot graded final version.mov",
                   1000 + i, 1'700'000'000'000 + i, hex(), hex()});
  }
  return out;
}

// Ann's PC shares and announces, Bob's reads what arrived. Shares are put straight into the
// database and the table by add_share, without a publish, so each test decides exactly what
// announce_share finds there.
class AnnounceTest : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked for
    // here before the key rounds use what it prepared.
    if (HasFatalFailure()) return;
    round(ann);  // turns encryption on, trusting both members
    round(bob);
    // announce_share does nothing before the engine runs, so an engine is in place for each test;
    // one test takes it away again.
    ASSERT_TRUE(state().set_engine(std::make_shared<test::HeldEngine>(store_dir.path())));
  }
  void signed_in(Pc& pc) override { round(pc); }

  void round(Pc& pc) {
    auto done = test::key_round(pc.core, keys::workspace_key_upkeep());
    ASSERT_TRUE(done) << done.error().full_text();
  }
  core::AppState& state() { return *ann.core.t.state; }

  template <class T>
  T run(asio::awaitable<T> work) {
    // Blocks the test's thread until the coroutine is done and rethrows what it threw. Call it
    // with neither the database lock nor the share table held: the work needs them itself and
    // would wait for this thread.
    return asio::co_spawn(runtime::io_context(ann.core.runtime), std::move(work), asio::use_future)
        .get();
  }
  void announce(std::int64_t id) { run(announce_share(ann.core.app, id)); }

  // A published share of Ann's in the table, with its row.
  std::int64_t add_share(std::string folder, std::vector<engine::blobs::FileEntry> list,
                         std::optional<std::string> project = std::nullopt, bool auto_share = false,
                         bool published = true) {
    std::int64_t id = 0;
    {
      // The block gives the database lock back before the table is held further down, so the two
      // are not held together.
      auto connection = state().lock_database();
      // The view borrows from project, and folder is still needed here, so both may be moved into
      // the entry only after this call.
      auto made = insert_share(connection->db, folder, ws.value,
                               project ? std::optional<std::string_view>(*project) : std::nullopt);
      // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns
      // a value; after a failure the id stays 0.
      EXPECT_TRUE(made) << made.error().full_text();
      id = made ? *made : 0;
    }
    core::ShareEntry entry;
    entry.workspace_id = ws.value;
    entry.folder = std::move(folder);
    entry.project = std::move(project);
    // The root is made from the share's id, so a test can work out the expected one with
    // hex_of(id, 'b') and no two shares have the same.
    entry.snapshot = engine::blobs::Snapshot{
        hex_of(static_cast<std::uint64_t>(id), 'b'), "blobold", std::move(list), {}, {}};
    entry.published = published;
    entry.auto_share = auto_share;
    entry.watch = std::make_shared<core::WatchState>(std::chrono::steady_clock::now());
    auto held = test::hold_shares(ann.core.app);
    (*held)[id] = std::move(entry);
    return id;
  }
  template <class Fn>
  auto with_entry(std::int64_t id, Fn fn) {
    // The table is held only until fn has returned, and the result is handed out as a copy. An id
    // that isn't in the table makes at() throw.
    auto held = test::hold_shares(ann.core.app);
    return fn(held->at(id));
  }
  std::string doc_id(std::int64_t id) {
    // Put together here independently of share_doc_id, so that the first test can check the two
    // against each other. Needs the stored server device id; for device 4 and share 1 it is
    // "share:4:1".
    return "share:" + *ann.core.setting("server_device_id") + ":" + std::to_string(id);
  }
  // The document as the service holds it (sealed) and as Bob opens it; none when absent.
  std::optional<std::pair<server::Doc, server::Doc>> stored(std::int64_t id) {
    // Both lists are read with Bob's client, so this keeps working after Ann is signed out.
    auto sealed = documents::fetch_workspace_docs(bob.client(), ws);
    auto opened = documents::workspace_docs(bob.client(), ws);
    EXPECT_TRUE(sealed && opened);
    // The same index is used in both lists, which relies on the sealed and the opened one holding
    // the same documents in the same order. A failed fetch also ends in none, but has already
    // failed the test above.
    for (std::size_t i = 0; sealed && opened && i < sealed->size(); ++i) {
      if ((*sealed)[i].id == doc_id(id)) return std::pair{(*sealed)[i], (*opened)[i]};
    }
    return std::nullopt;
  }
  int shares_changed() { return ann.core.count("shares-changed"); }

  test::TempDir store_dir;
};

// Follows one library share all the way: the entry's outcome, the sealed text on the service, and
// each member as Bob reads it.
TEST_F(AnnounceTest, TheDocumentIsSealedAndOpensWithTheWorkspaceKeyOnAnotherMembersPc) {
  const std::int64_t id = add_share("/media/Shoot Day", files(3));
  {
    auto connection = state().lock_database();
    // Records a move from the old folder to the present one, which is where the former path
    // expected below comes from.
    ASSERT_TRUE(set_share_folder(connection->db, id, "/media/Shoot Day", "/old/Shoot Day"));
  }
  EXPECT_EQ(share_doc_id(state(), id), doc_id(id));
  announce(id);

  EXPECT_EQ(with_entry(id, [](auto& e) { return e.announce_error; }), std::nullopt);
  EXPECT_EQ(with_entry(id, [](auto& e) { return e.announced_root; }), hex_of(id, 'b'));
  EXPECT_EQ(shares_changed(), 1);

  auto doc = stored(id);
  ASSERT_TRUE(doc);
  // The service must hold the sealed form, not the JSON that Bob gets to read.
  EXPECT_TRUE(doc->first.body.starts_with("e1:1:")) << doc->first.body.substr(0, 40);
  EXPECT_EQ(doc->second.scope, "library");
  auto read = parse_share_announcement(doc->second.body);
  ASSERT_TRUE(read) << read.error().full_text() << ": " << doc->second.body;
  EXPECT_EQ(read->folder_name, "Shoot Day");
  EXPECT_EQ(read->files, 3u);
  EXPECT_EQ(read->bytes, 1000u + 1001u + 1002u);
  EXPECT_EQ(read->root, hex_of(id, 'b'));
  EXPECT_EQ(read->catalog, catalog_of(files(3)));
  EXPECT_EQ(read->folder_path, "/media/Shoot Day");
  EXPECT_EQ(read->project, std::nullopt);
  EXPECT_EQ(read->former_paths, std::vector<std::string>{"/old/Shoot Day"});
  EXPECT_FALSE(read->project_folder);
  // A false project_folder is left out of the text altogether, so parsing alone couldn't tell this
  // from a written false.
  EXPECT_EQ(doc->second.body.find("project_folder"), std::string::npos);
  // A fresh ticket for the root, not the one the publish made.
  auto ticket = engine::blobs::parse_ticket(read->ticket);
  ASSERT_TRUE(ticket) << read->ticket;
  EXPECT_EQ(ticket->content.hash.to_hex(), hex_of(id, 'b'));
}

// The scope follows the project: none gives "library", "p1" gives "project:p1", and "artifacts"
// stands as it is. An automatic project share is named after the user and not after its folder.
TEST_F(AnnounceTest, ProjectFolderSharesAndScopes) {
  ann.core.t.set("user_name", "Ann Lee");
  const std::int64_t added = add_share("/work/Film/p1", files(1), "p1", true);
  const std::int64_t artifacts = add_share("D:\\", files(1, 2), "artifacts");
  announce(added);
  announce(artifacts);

  auto doc = stored(added);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->second.scope, "project:p1");
  auto read = parse_share_announcement(doc->second.body);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->folder_name, "Added by Ann Lee");
  EXPECT_TRUE(read->project_folder);
  EXPECT_EQ(read->project, "p1");

  doc = stored(artifacts);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->second.scope, "artifacts");
  read = parse_share_announcement(doc->second.body);
  ASSERT_TRUE(read);
  // A drive root has no last folder name to take, so the whole path serves as the name.
  EXPECT_EQ(read->folder_name, "D:\\");
}

// The limit applies to the sealed body, so the lists are long enough for the packed size to
// matter: 60,000 files are past it and 35,500 just fit.
TEST_F(AnnounceTest, AListingPastTheLimitOnceSealedIsRefusedAndOneJustUnderIsAnnounced) {
  const std::int64_t big = add_share("/media/Archive", files(60'000));
  announce(big);
  EXPECT_EQ(with_entry(big, [](auto& e) { return e.announce_error; }), k_too_many);
  // A refusal is recorded as an error without a root, and still raises one event so that the
  // message gets shown.
  EXPECT_EQ(with_entry(big, [](auto& e) { return e.announced_root; }), std::nullopt);
  EXPECT_EQ(shares_changed(), 1);
  EXPECT_FALSE(stored(big));

  const std::int64_t under = add_share("/media/Archive part", files(k_files_under_limit, 3));
  announce(under);
  EXPECT_EQ(with_entry(under, [](auto& e) { return e.announce_error; }), std::nullopt);
  auto doc = stored(under);
  ASSERT_TRUE(doc);
  EXPECT_LE(doc->first.body.size(), documents::k_max_listed_doc_bytes);
  // The lower bound keeps this case close to the limit. Should packing improve or the names get
  // shorter, it fails here instead of quietly testing a small document.
  EXPECT_GT(doc->first.body.size(), documents::k_max_listed_doc_bytes * 9 / 10);
  auto read = parse_share_announcement(doc->second.body);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->catalog.size(), k_files_under_limit);
}

// Withdrawing counts as a finished announcement: the document goes and the root is recorded, but
// no event is raised.
TEST_F(AnnounceTest, AnEmptyProjectFolderShareIsWithdrawnWithoutAnEvent) {
  const std::int64_t id = add_share("/work/Film/p1", {}, "p1", true);
  // Plants a document first, so that its absence later shows a removal and not just that nothing
  // was written. Its body is never parsed.
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, doc_id(id), "project:p1", "{}"));
  ASSERT_TRUE(stored(id));
  announce(id);
  EXPECT_FALSE(stored(id));
  EXPECT_EQ(with_entry(id, [](auto& e) { return e.announced_root; }), hex_of(id, 'b'));
  EXPECT_EQ(shares_changed(), 0);
  // Something pending still announces it.
  with_entry(id, [](auto& e) {
    // With no files but one pending, the share is no longer empty and must be announced.
    e.snapshot->pending = {"big.mov"};
    return 0;
  });
  announce(id);
  EXPECT_TRUE(stored(id));
}

// Four reasons to do nothing: not published, a root that is no hash, an id outside the table, and
// no session. None may leave a document, a recorded root or an event.
TEST_F(AnnounceTest, NothingIsAnnouncedWithoutWhatAnAnnouncementNeeds) {
  const std::int64_t unpublished = add_share("/a", files(1), std::nullopt, false, false);
  const std::int64_t bad_root = add_share("/b", files(1));
  with_entry(bad_root, [](auto& e) {
    e.snapshot->root = "not a hash";
    return 0;
  });
  const std::int64_t fine = add_share("/c", files(1));
  announce(unpublished);
  announce(bad_root);
  announce(999);
  {
    auto connection = state().lock_database();
    // Signs Ann out. This comes last because the cases before it must fail for their own reason
    // and not for the missing session.
    ASSERT_TRUE(core::delete_setting(*connection, "session_token"));
  }
  announce(fine);
  EXPECT_EQ(shares_changed(), 0);
  EXPECT_FALSE(stored(unpublished) || stored(bad_root) || stored(fine));
  for (std::int64_t id : {unpublished, bad_root, fine}) {
    EXPECT_EQ(with_entry(id, [](auto& e) { return e.announced_root; }), std::nullopt);
  }
}

TEST_F(AnnounceTest, UnsharingRemovesTheEntryTheDocumentAndTheRows) {
  const std::int64_t id = add_share("/media/Shoot", files(2));
  announce(id);
  ASSERT_TRUE(stored(id));
  {
    auto connection = state().lock_database();
    // A version row that belongs to the share, added by hand so that the count below shows
    // drop_share clearing this table too.
    ASSERT_TRUE(connection->db.exec("INSERT INTO file_versions VALUES (" + std::to_string(id) +
                                    ", 'a', 'h', 1, 2, 3, 4)"));
  }
  auto dropped = run(drop_share(ann.core.app, id));
  ASSERT_TRUE(dropped) << dropped.error().full_text();
  EXPECT_FALSE(stored(id));
  EXPECT_EQ(test::hold_shares(ann.core.app)->count(id), 0u);
  // Locked only now that drop_share has finished, since removing the rows takes the database as
  // well.
  auto connection = state().lock_database();
  EXPECT_EQ(*connection->db.query_int("SELECT COUNT(*) FROM shares"), 0);
  EXPECT_EQ(*connection->db.query_int("SELECT COUNT(*) FROM file_versions"), 0);
}

// Without a table entry the rows still go and the event is still raised, but the document on the
// service stays.
TEST_F(AnnounceTest, UnsharingAShareOutsideTheTableLeavesItsDocument) {
  const std::int64_t id = add_share("/media/Shoot", files(2));
  announce(id);
  test::hold_shares(ann.core.app)->erase(id);
  // The announcement has already raised an event, so only the difference is checked.
  const int before = shares_changed();
  ASSERT_TRUE(run(drop_share(ann.core.app, id)));
  EXPECT_TRUE(stored(id));
  EXPECT_EQ(shares_changed(), before + 1);
  auto connection = state().lock_database();
  EXPECT_EQ(*connection->db.query_int("SELECT COUNT(*) FROM shares"), 0);
}

// Needs no fixture, as both functions work on plain values. Each case changes one thing about the
// written document, and only a changed id, writer or text may count as lost.
TEST(StillStored, OnlyTheDocumentAsThisPcWroteItCounts) {
  const server::Doc written{"share:4:1", server::DeviceId(4), 3, 10, "e1:1:sealed", "library"};
  const core::StoredAnnouncement mine = stored_announcement(7, written);
  EXPECT_EQ(mine.workspace, 7);
  EXPECT_EQ(mine.writer, 4);
  struct Case {
    const char* what;
    std::vector<server::Doc> listed;
    bool kept;
  };
  server::Doc other_writer = written, other_body = written, later = written;
  other_writer.device_id = server::DeviceId(5);
  other_body.body = "e1:1:another";
  later.version = 4;  // written again with the same text: still this PC's word
  // Same writer and same text under another id, so a match on anything but the id would show up in
  // the "gone" case.
  const server::Doc elsewhere{"share:4:2", server::DeviceId(4), 3, 10, "e1:1:sealed", "library"};
  const Case cases[] = {
      {"as written", {elsewhere, written}, true},          {"gone", {elsewhere}, false},
      {"another writer", {other_writer}, false},           {"another text", {other_body}, false},
      {"a later version of the same text", {later}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(still_stored(mine, c.listed), c.kept) << c.what;
}

// One announcement is deleted, one overwritten and one left alone; a single look must rewrite the
// first two and not touch the third.
TEST_F(AnnounceTest, AnAnnouncementThatWentOrWasWrittenOverIsWrittenAgain) {
  const std::int64_t gone = add_share("/media/Gone", files(2));
  const std::int64_t over = add_share("/media/Over", files(2, 2));
  const std::int64_t kept = add_share("/media/Kept", files(2, 3));
  for (std::int64_t id : {gone, over, kept}) announce(id);
  const auto version = [&](std::int64_t id) {
    auto doc = stored(id);
    // An absent document gives -1, so it can't pass for a stored version.
    return doc ? doc->first.version : -1;
  };
  const std::int64_t kept_version = version(kept), over_version = version(over);
  ASSERT_TRUE(documents::delete_workspace_doc(ann.client(), ws, doc_id(gone)));
  // Written through Ann's own client, so the writer stays the same and only the text gives the
  // change away.
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, doc_id(over), "library", "{}"));
  const int events = shares_changed();

  run(restore_announcements(ann.core.app));
  for (std::int64_t id : {gone, over}) {
    auto doc = stored(id);
    ASSERT_TRUE(doc) << id;
    auto read = parse_share_announcement(doc->second.body);
    ASSERT_TRUE(read) << id << ": " << doc->second.body;
    EXPECT_EQ(read->root, hex_of(static_cast<std::uint64_t>(id), 'b'));
    EXPECT_EQ(with_entry(id, [](auto& e) { return e.announced_root; }),
              hex_of(static_cast<std::uint64_t>(id), 'b'));
    // The record must describe the new document, or the next look would take it for lost again.
    EXPECT_EQ(with_entry(id, [](auto& e) { return e.announced_doc; }),
              stored_announcement(ws.value, doc->first));
  }
  // The put above accounts for one version, so anything beyond over_version + 1 shows that a
  // second write followed.
  EXPECT_GT(version(over), over_version + 1);
  EXPECT_EQ(version(kept), kept_version);   // nothing written for it
  EXPECT_EQ(shares_changed(), events + 4);  // each one not announced, then announced again

  // Put back again and again, each time it goes.
  ASSERT_TRUE(documents::delete_workspace_doc(ann.client(), ws, doc_id(gone)));
  // Works a second time because the rewrite left a fresh record in the entry to look for.
  run(restore_announcements(ann.core.app));
  EXPECT_TRUE(stored(gone));
}

TEST_F(AnnounceTest, AShareWhoseAnnouncementWentIsNotAnnouncedUntilItIsBack) {
  const std::int64_t id = add_share("/media/Shoot", files(2));
  announce(id);
  ASSERT_TRUE(documents::delete_workspace_doc(ann.client(), ws, doc_id(id)));
  // Without the engine no announcement can be written.
  std::shared_ptr<core::TransferEngine> engine = state().take_engine();
  // The look clears the share's record first and then can't write, so the entry has to stay
  // unannounced.
  run(restore_announcements(ann.core.app));
  EXPECT_FALSE(stored(id));
  EXPECT_EQ(with_entry(id, [](auto& e) { return e.announced_root; }), std::nullopt);
  EXPECT_EQ(with_entry(id, [](auto& e) { return e.announced_doc; }), std::nullopt);

  ASSERT_TRUE(state().set_engine(engine));
  // Another restore_announcements would pass this share over, since it looks only at entries with
  // a recorded document; it takes a direct announcement to bring it back.
  announce(id);  // as the next publish does
  EXPECT_TRUE(stored(id));
  EXPECT_EQ(with_entry(id, [](auto& e) { return e.announced_root; }), hex_of(id, 'b'));
}

}  // namespace
}  // namespace montaro::shares
