/*
 * Sends numbered pings from a background thread and matches them with the answers seen at the root
 * window, keeping both times in one list. The constructor starts the thread, stop ends and joins
 * it, and figuresSince then sums up the list. The thread writes the list, the end time and the
 * working flag without a lock, so they may be read only after stop has returned.
 */
#include "tests/app/window/WindowPinger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace inkslate {

namespace {

// Our pings carry their number above this in the timestamp field, apart from the window
// manager's own pings, whose answers reach the root window too.
constexpr std::uint32_t firstNumber = 0x40000000;

xcb_atom_t atomOf(xcb_connection_t* connection, const char* name) {
    auto reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

// The thread is the last member declared, so the others are initialised before run starts using
// them.
WindowPinger::WindowPinger(xcb_window_t window, Clock::duration interval)
    : window_(window), interval_(interval), thread_([this] { run(); }) {}

WindowPinger::~WindowPinger() {
    if (thread_.joinable()) stop(Clock::duration::zero());
}

void WindowPinger::stop(Clock::duration grace) {
    // The grace is stored before the flag, because run reads it just once, when it first sees the
    // flag set.
    grace_ = grace.count();
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void WindowPinger::run() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        working_ = false;
        ended_ = Clock::now();
        xcb_disconnect(connection);
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t protocols = atomOf(connection, "WM_PROTOCOLS"), ping = atomOf(connection, "_NET_WM_PING");
    // The answers go to the root window for clients that selected structure notification there.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::optional<Clock::time_point> giveUpAt;
    Clock::time_point next = Clock::now();
    while (true) {
        Clock::time_point now = Clock::now();
        if (stopping_ && !giveUpAt) giveUpAt = now + Clock::duration(grace_.load());
        if (!giveUpAt && now >= next) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window_;
            message.type = protocols;
            message.data.data32[0] = ping;
            // The number is the ping's index in pings_: the third ping finds two entries and
            // carries 0x40000002, and its answer leads back to index 2.
            message.data.data32[1] = firstNumber + static_cast<std::uint32_t>(pings_.size());
            message.data.data32[2] = window_;
            xcb_send_event(connection, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
            xcb_flush(connection);
            pings_.push_back({now, std::nullopt});
            // Missed pings are not made up: with an interval of 100 ms, a ping due at 0 but sent
            // at 250 makes the next one due at 250, not 100.
            next = std::max(next + interval_, now);
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // The top bit of response_type marks events that a client sent, as the answers are, so
            // it is masked off.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && answer->format == 32 &&
                answer->type == protocols && answer->data.data32[0] == ping && answer->data.data32[2] == window_ &&
                answer->data.data32[1] >= firstNumber) {
                const std::size_t number = answer->data.data32[1] - firstNumber;
                if (number < pings_.size() && !pings_[number].answered) pings_[number].answered = Clock::now();
            }
            std::free(event);
        }
        now = Clock::now();
        const bool allAnswered = std::all_of(pings_.begin(), pings_.end(), [](const Ping& p) { return p.answered; });
        if (xcb_connection_has_error(connection) || (giveUpAt && (allAnswered || now >= *giveUpAt))) break;
        const Clock::time_point wake = giveUpAt ? now + std::chrono::milliseconds(5) : next;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        // The cap of 5 ms bounds how long a stop goes unnoticed when the interval is long. The
        // floor of 0 matters because poll takes a negative timeout as no limit.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        ::poll(&descriptor, 1, static_cast<int>(std::clamp<long long>(wait, 0, 5)));
    }
    working_ = !xcb_connection_has_error(connection);
    ended_ = Clock::now();
    xcb_disconnect(connection);
}

WindowPinger::Figures WindowPinger::figuresSince(Clock::time_point from) const {
    Figures figures;
    if (!pings_.empty()) figures.firstSent = pings_.front().sent;
    for (const Ping& ping : pings_) {
        const Clock::time_point end = ping.answered.value_or(ended_);
        if (end < from) continue;
        if (ping.sent >= from) ++figures.sent;
        if (ping.sent >= from && ping.answered) ++figures.answered;
        // With a from of 4 s, a ping sent at 2 s and answered at 5 s gives a wait of 1 s, though
        // it counts as neither sent nor answered.
        figures.longestWait = std::max(figures.longestWait, end - std::max(ping.sent, from));
    }
    return figures;
}

}  // namespace inkslate
