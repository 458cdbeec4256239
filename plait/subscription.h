#pragma once
// Subscription: keeps one slot connected to a ChangeSignal; destroying or resetting it
// disconnects the slot. It may outlive the signal.

#include <functional>
#include <utility>

namespace inkslate::plait {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
  Subscription(Subscription&& other) noexcept : disconnect_(std::exchange(other.disconnect_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      disconnect_ = std::exchange(other.disconnect_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // After it returns the slot is not called again, except by a send already running it on
  // another thread.
  void reset() {
    if (disconnect_) std::exchange(disconnect_, {})();
  }

  explicit operator bool() const { return static_cast<bool>(disconnect_); }

 private:
  std::function<void()> disconnect_;
};

}  // namespace inkslate::plait
