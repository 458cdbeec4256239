#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace inkslate {

// Keeps one slot connected to a Signal; destroying or resetting it disconnects the slot.
// Outliving the signal is fine.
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

    void reset() {
        if (disconnect_) std::exchange(disconnect_, {})();
    }

private:
    std::function<void()> disconnect_;
};

// A list of callbacks that the owner calls when something happened, for observers below the
// Qt layer. Slots run synchronously, in the order they were connected, on the emitting thread.
// A slot may connect or disconnect slots while it runs; a slot disconnected during a send is
// not called after that point.
template <typename... Args>
class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Subscription connect(std::function<void(Args...)> slot) {
        std::uint64_t id = state_->next++;
        state_->receivers.emplace(id, std::make_shared<std::function<void(Args...)>>(std::move(slot)));
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) state->receivers.erase(id);
        });
    }

    void send(Args... args) const {
        std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void(Args...)>>>> current(
            state_->receivers.begin(), state_->receivers.end());
        for (auto& [id, slot] : current) {
            if (state_->receivers.contains(id)) (*slot)(args...);
        }
    }

private:
    struct State {
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::shared_ptr<std::function<void(Args...)>>> receivers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace inkslate
