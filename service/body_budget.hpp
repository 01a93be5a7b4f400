#pragma once
// A bound on the bytes of request bodies the service holds at once, so that many unfinished
// bodies can't pile up in memory. Used on the io thread only.

#include <cstdint>
#include <optional>
#include <utility>

namespace montaro::service {

class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t total) : left_(total) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Bytes taken from the budget until it is dropped.
  class Share {
   public:
    Share(Share&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        give_back();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
      }
      return *this;
    }
    ~Share() { give_back(); }

   private:
    friend class BodyBudget;
    Share(BodyBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    void give_back() {
      if (budget_) budget_->left_ += bytes_;
      budget_ = nullptr;
    }
    BodyBudget* budget_;
    std::uint64_t bytes_;
  };

  // None when fewer than `bytes` are left.
  std::optional<Share> take(std::uint64_t bytes) {
    if (bytes > left_) return std::nullopt;
    left_ -= bytes;
    return Share(this, bytes);
  }

  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_;
};

}  // namespace montaro::service
