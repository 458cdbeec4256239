#pragma once
// ChangeSignal: a channel of empty events, as a document's will-change and did-change
// notifications. Slots run synchronously on the sending thread, in the order they were
// connected. Any thread may connect, disconnect and send at any time, also from inside a slot;
// no lock is held while a slot runs, so a slot may call back into whatever sent the event.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "plait/subscription.h"

namespace inkslate::plait {

class ChangeSignal {
 public:
  ChangeSignal() = default;
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;

  [[nodiscard]] Subscription connect(std::function<void()> slot);

  // Calls every slot connected when the send starts and still connected when its turn comes.
  void send() const;

 private:
  struct Slot {
    explicit Slot(std::function<void()> f) : run(std::move(f)) {}
    const std::function<void()> run;
    std::atomic<bool> connected{true};
  };
  struct State {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::shared_ptr<Slot>> slots;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace inkslate::plait
