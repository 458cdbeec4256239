#include "app/shell/window/HoverFade.h"

#include <algorithm>
#include <chrono>

#include <QEasingCurve>
#include <QPointF>

namespace inkslate {

namespace {

// The standard ease-in-out timing curve.
const QEasingCurve& easeInOut() {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

}  // namespace

HoverFade::HoverFade()
    : clock_([] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }) {}

namespace {

// How far a fade has run, 0 to 1; a clock reading a rounding error short of the end counts as
// the end, so a fade always finishes.
double progress(double elapsed) {
    double t = elapsed / HoverFade::duration;
    return t > 1 - 1e-9 ? 1 : std::max(t, 0.0);
}

}  // namespace

double HoverFade::levelOf(const Fade& fade, double now) const {
    double t = progress(now - fade.start);
    return fade.from + (fade.to - fade.from) * easeInOut().valueForProgress(t);
}

double HoverFade::level(const Uuid& id) const {
    auto found = fades_.find(id);
    return found == fades_.end() ? 0 : levelOf(found->second, clock_());
}

bool HoverFade::isAnimating() const {
    double now = clock_();
    return std::ranges::any_of(fades_, [&](const auto& entry) { return progress(now - entry.second.start) < 1; });
}

void HoverFade::fadeTo(const Uuid& id, double target, double now) {
    auto found = fades_.find(id);
    double current = found == fades_.end() ? 0 : levelOf(found->second, now);
    if (found != fades_.end() && found->second.to == target) return;
    fades_[id] = Fade{current, target, now};
}

void HoverFade::setHovered(const std::optional<Uuid>& id) {
    double now = clock_();
    // Tabs that have faded out completely are forgotten, so closed notes leave nothing behind.
    std::erase_if(fades_, [&](const auto& entry) {
        return entry.second.to == 0 && levelOf(entry.second, now) == 0;
    });
    for (auto& [other, fade] : fades_)
        if (fade.to != 0 && other != id) fadeTo(other, 0, now);
    if (id) fadeTo(*id, 1, now);
}

}  // namespace inkslate
