#pragma once

#include <QCoroTask>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sync/client/CancelToken.h"
#include "sync/client/SyncFailure.h"

namespace inkslate {

namespace concurrent_map_detail {

template <typename TaskType>
struct ResultOf;
template <typename T>
struct ResultOf<QCoro::Task<SyncResult<T>>> {
    using type = T;
};

// A void transform yields a placeholder per item.
template <typename T>
using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename Item, typename Transform>
using Value = typename ResultOf<std::invoke_result_t<Transform&, const Item&, const CancelToken&>>::type;

template <typename T>
struct State {
    std::deque<std::pair<std::size_t, SyncResult<Slot<T>>>> finished;
    std::coroutine_handle<> waiter;
};

template <typename T>
struct NextFinished {
    State<T>& state;
    bool await_ready() const noexcept { return !state.finished.empty(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state.waiter = handle; }
    void await_resume() const noexcept {}
};

template <typename T, typename Item, typename Transform>
QCoro::Task<> runChild(std::shared_ptr<State<T>> state, std::size_t index, Item item,
                       Transform transform, CancelToken cancel) {
    SyncResult<T> result = co_await transform(item, cancel);
    if constexpr (std::is_void_v<T>) {
        if (result) state->finished.emplace_back(index, std::monostate{});
        else state->finished.emplace_back(index, std::unexpected(std::move(result.error())));
    } else {
        state->finished.emplace_back(index, std::move(result));
    }
    if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
}

}  // namespace concurrent_map_detail

// Applies transform(item, cancel) to every item with at most `width` applications running at
// once, started in item order, and answers the results in item order whatever the order in
// which they finish. The first failure (in order of completion) stops new starts, cancels
// the transforms still running, waits for them, and is the answer; results already obtained
// are dropped. No items: an empty list at once. The transform must return
// QCoro::Task<SyncResult<T>>; each application gets a child of `cancel`.
template <typename Item, typename Transform>
QCoro::Task<SyncResult<std::vector<concurrent_map_detail::Slot<concurrent_map_detail::Value<Item, Transform>>>>>
concurrentMap(std::vector<Item> items, int width, CancelToken cancel, Transform transform) {
    namespace d = concurrent_map_detail;
    using T = d::Value<Item, Transform>;
    using Out = d::Slot<T>;

    const std::size_t count = items.size();
    std::vector<std::optional<Out>> outputs(count);
    auto state = std::make_shared<d::State<T>>();
    const CancelToken children = cancel.child();
    std::optional<SyncFailure> firstFailure;
    std::size_t next = 0;
    std::size_t running = 0;
    const std::size_t limit = width < 1 ? 1 : static_cast<std::size_t>(width);

    auto startNext = [&] {
        ++running;
        std::size_t index = next++;
        // The child runs on by itself; it reports through the shared state.
        [[maybe_unused]] QCoro::Task<> child = d::runChild<T>(state, index, items[index], transform, children);
    };

    for (;;) {
        while (!state->finished.empty()) {
            auto [index, result] = std::move(state->finished.front());
            state->finished.pop_front();
            --running;
            if (!result) {
                if (!firstFailure) {
                    firstFailure = std::move(result.error());
                    children.cancel();
                }
            } else if (!firstFailure) {
                outputs[index] = std::move(*result);
            }
        }
        // A child may finish at once; its result is taken before the next start.
        while (!firstFailure && next < count && running < limit && state->finished.empty()) startNext();
        if (running == 0 && state->finished.empty()) break;
        co_await d::NextFinished<T>{*state};
    }
    if (firstFailure) co_return std::unexpected(std::move(*firstFailure));

    std::vector<Out> results;
    results.reserve(count);
    for (auto& output : outputs) results.push_back(std::move(*output));
    co_return results;
}

}  // namespace inkslate
