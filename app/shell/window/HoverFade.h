#pragma once

#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/Uuid.h"

namespace inkslate {

// Each tab's hover level, from 0 (plain) to 1 (under the pointer), eased in and out over
// 0.2 s whenever the hovered tab changes. A fade that is reversed midway starts from where it
// is. The clock is injected so the fade can be stepped without waiting.
class HoverFade {
public:
    static constexpr double duration = 0.2;
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    HoverFade();
    void setClock(Clock clock) { clock_ = std::move(clock); }

    void setHovered(const std::optional<Uuid>& id);
    double level(const Uuid& id) const;
    // True while any level is still moving; the owner redraws until it is false.
    bool isAnimating() const;

private:
    struct Fade {
        double from = 0;
        double to = 0;
        double start = 0;
    };
    double levelOf(const Fade& fade, double now) const;
    void fadeTo(const Uuid& id, double target, double now);

    Clock clock_;
    std::unordered_map<Uuid, Fade> fades_;
};

}  // namespace inkslate
