#pragma once

#include <functional>
#include <memory>

namespace inkslate {

// Cancellation of a running sync call, the counterpart of cancelling the task that awaits
// it: cancelling a token aborts every request and transfer made under it, and they fail
// with TransportError::cancelled(). Copies share one state. Main thread only.
class CancelToken {
public:
    // A token that is not cancelled.
    CancelToken();

    // Cancels the token and every child; runs each registered callback once. Idempotent.
    void cancel() const;
    bool isCancelled() const;

    // A new token that is cancelled when this one is (at once if it already is), and that
    // can be cancelled on its own without touching this one.
    CancelToken child() const;

    // Keeps a callback registered while it lives.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) noexcept = default;
        Registration& operator=(Registration&&) noexcept;
        ~Registration();

    private:
        friend class CancelToken;
        struct State;
        Registration(std::weak_ptr<State> state, int id) : state_(std::move(state)), id_(id) {}
        void reset();
        std::weak_ptr<State> state_;
        int id_ = 0;
    };

    // Runs callback when the token is cancelled, unless the registration was dropped first.
    // When the token is already cancelled the callback runs at once.
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

private:
    std::shared_ptr<Registration::State> state_;
};

}  // namespace inkslate
