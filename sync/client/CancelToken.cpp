/*
 * Carries cancellation from a token to its registered callbacks and down to its children. Copies
 * of a token share one state that owns the callbacks; a registration points to it weakly and
 * removes its entry when dropped.
 */
#include "sync/client/CancelToken.h"

#include <utility>
#include <vector>

namespace inkslate {

struct CancelToken::Registration::State {
    bool cancelled = false;
    int nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> callbacks;
    Registration parentLink;  // a child's hook into its parent
};

CancelToken::CancelToken() : state_(std::make_shared<Registration::State>()) {}

void CancelToken::cancel() const {
    if (state_->cancelled) return;
    // Set before the callbacks run, so a nested cancel() returns at once and a late onCancel()
    // runs its callback directly.
    state_->cancelled = true;
    // A callback may drop other registrations; take the list first.
    auto callbacks = std::exchange(state_->callbacks, {});
    for (auto& [id, callback] : callbacks) callback();
}

bool CancelToken::isCancelled() const { return state_->cancelled; }

CancelToken CancelToken::child() const {
    CancelToken token;
    // Weak, so the parent's list does not keep a dropped child's state alive; parentLink removes
    // the entry when that state goes.
    std::weak_ptr<Registration::State> weak = token.state_;
    token.state_->parentLink = onCancel([weak] {
        if (auto state = weak.lock()) {
            CancelToken child;
            child.state_ = state;
            child.cancel();
        }
    });
    return token;
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> callback) const {
    if (state_->cancelled) {
        callback();
        return {};
    }
    int id = state_->nextId++;
    state_->callbacks.emplace_back(id, std::move(callback));
    return Registration(state_, id);
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Without this the old callback would stay listed with no registration left to remove it.
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancelToken::Registration::~Registration() { reset(); }

void CancelToken::Registration::reset() {
    if (auto state = state_.lock()) {
        std::erase_if(state->callbacks, [this](const auto& entry) { return entry.first == id_; });
    }
    state_.reset();
}

}  // namespace inkslate
