#pragma once
// The engine proper without an endpoint, held in the application state: enough to make tickets
// and forget shares, and it reaches nobody.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/core/transfer_engine.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::test {

inline std::unique_ptr<engine::blobs::BlobStore> open_store(const std::filesystem::path& folder) {
  auto store = engine::blobs::BlobStore::open(folder);
  EXPECT_TRUE(store) << store.error().full_text();
  return store ? std::move(*store) : nullptr;
}

class HeldEngine : public core::TransferEngine {
 public:
  explicit HeldEngine(const std::filesystem::path& store)
      : engine_(engine::blobs::NodeKey::generate(), open_store(store)) {}
  engine::TransferEngine* transfer() override { return &engine_; }

 private:
  engine::TransferEngine engine_;
};

}  // namespace montaro::test
