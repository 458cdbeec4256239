#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

// How long the main thread stays away from its event loop: a precise 1 ms timer on the main
// thread notes the time between its firings while the watch runs, and the longest of those gaps
// is the longest stretch in which a keystroke or a repaint would have had to wait.
namespace inkslate::bench {

class MainThreadWatch {
public:
    MainThreadWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }

    void start() {
        longest_ = {};
        last_ = std::chrono::steady_clock::now();
        timer_.start();
    }
    // Stops the watch, counting the stretch since the last firing too; answers the longest.
    std::chrono::duration<double> stop() {
        tick();
        timer_.stop();
        return longest_;
    }

private:
    void tick() {
        const auto now = std::chrono::steady_clock::now();
        longest_ = std::max<std::chrono::duration<double>>(longest_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    std::chrono::duration<double> longest_{};
};

}  // namespace inkslate::bench
