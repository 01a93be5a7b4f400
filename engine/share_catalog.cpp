/*
 * Fetches the index, catalog and manifest of another PC's share and hands them to
 * read_stored_catalog for checking. read_share_catalog asks the peer for whatever the given store
 * lacks, then reads the result from that store. fetch_catalog wraps this for a bare ticket: it
 * opens a throwaway store in a scratch folder, connects, reads, closes the connection and returns
 * the entries.
 */
#include "engine/share_catalog.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/transfer_error.hpp"

namespace montaro::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view catalog_context = "reading the catalog";

// A private folder for one catalog fetch's store, removed with everything in it.
class ScratchFolder {
 public:
  static base::Result<ScratchFolder> make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return base::fail(base::Error("no temporary folder").caused_by(ec.message()));
    // mkdtemp replaces the six X's in place, so the name must be a writable string; afterwards it
    // holds the real path.
    std::string name = (base / "montaro-catalog-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr)
      return base::fail(base::Error("create " + name)
                            .caused_by(std::error_code(errno, std::generic_category()).message()));
    return ScratchFolder(name);
  }
  // Empties the source, so that just one object deletes the folder.
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    // Collects the error instead of throwing, as a destructor must not.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

// Each pair applies from its position up to the next pair's, so the closing `none` is what keeps
// the shared files themselves from being requested.
net::Request catalog_request(const blobs::Hash& root) {
  // Position 0 is the sequence, 1 the metadata blob, 2 and 3 the catalog and the manifest.
  return net::FetchRequest{
      root, {{{0, net::RangeSet::all()}, {blobs::first_file_position, net::RangeSet::none()}}}};
}

base::Result<blobs::ShareCatalog> read_share_catalog(blobs::BlobStore& store,
                                                     net::Connection& connection,
                                                     const blobs::Hash& root) {
  // Nothing missing means no request is sent at all.
  MONTARO_TRY(auto missing, net::missing_parts(store, catalog_request(root)));
  if (missing) {
    auto stream = connection.execute(store, *missing);
    bool done = false;
    while (!done) {
      auto item = stream->next();
      if (!item)
        return base::fail(blobs::describe_transfer_error(
            catalog_context, base::Error("transfer stream ended without a result")));
      if (auto* error = std::get_if<base::Error>(&*item))
        return base::fail(blobs::describe_transfer_error(catalog_context, *error));
      // Other items are progress and keep the loop going.
      done = std::holds_alternative<net::RequestDone>(*item);
    }
  }
  return read_stored_catalog(store, root);
}

base::Result<std::vector<blobs::CatalogEntry>> fetch_catalog(const TransferEngine& engine,
                                                             std::string_view ticket) {
  auto parsed = blobs::parse_ticket(base::trim_white_space(ticket));
  if (!parsed) return base::fail(blobs::invalid_ticket_error(parsed.error().full_text()));
  MONTARO_TRY(auto scratch, ScratchFolder::make());
  // Opened after the scratch folder, hence destroyed before the folder is deleted.
  MONTARO_TRY(auto store, blobs::BlobStore::open(scratch.path()));
  const auto& endpoint = engine.endpoint();
  if (!endpoint)
    return base::fail(
        blobs::describe_connect_error(base::Error("the transfer engine has no endpoint")));
  auto connection = endpoint->connect(parsed->node, net::blobs_alpn);
  if (!connection) return base::fail(blobs::describe_connect_error(connection.error()));
  // The result is examined after the close, so the peer gets its "done" on failure too.
  auto catalog = read_share_catalog(*store, **connection, parsed->content.hash);
  (*connection)->close(net::close_done, "done");
  if (!catalog) return base::fail(std::move(catalog).error());
  return std::move(catalog->catalog);
}

}  // namespace montaro::engine
