#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace inkslate {

// Pings a window as a window manager does: a _NET_WM_PING client message every interval, from a
// thread and an X connection of its own, timing each answer. Qt answers from its main thread's
// event loop and sends the answer to the root window, so a long wait is a stretch in which the
// application's main thread, where keystrokes wait too, was busy elsewhere.
class WindowPinger {
public:
    using Clock = std::chrono::steady_clock;

    struct Ping {
        Clock::time_point sent;
        std::optional<Clock::time_point> answered;
    };
    struct Figures {
        // The longest a ping waited for its answer; one still unanswered waits until the end.
        Clock::duration longestWait{};
        std::size_t sent = 0;
        std::size_t answered = 0;
        // When the first ping of all went out.
        std::optional<Clock::time_point> firstSent;
    };

    WindowPinger(xcb_window_t window, Clock::duration interval);
    // Stops at once.
    ~WindowPinger();
    WindowPinger(const WindowPinger&) = delete;
    WindowPinger& operator=(const WindowPinger&) = delete;

    // Stops sending and returns once every ping was answered or `grace` passed.
    void stop(Clock::duration grace);
    // After stop: false when the X connection failed.
    bool isWorking() const { return working_; }
    // After stop, the figures of the stretch from `from` to the end of pinging: waits that
    // began earlier count from `from`.
    Figures figuresSince(Clock::time_point from) const;

private:
    void run();

    const xcb_window_t window_;
    const Clock::duration interval_;
    std::atomic<bool> stopping_{false};
    std::atomic<Clock::rep> grace_{0};
    std::vector<Ping> pings_;
    Clock::time_point ended_;
    bool working_ = true;
    std::thread thread_;
};

}  // namespace inkslate
