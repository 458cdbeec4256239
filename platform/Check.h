#pragma once
// The one way the application layers (platform, core, sync, app) stop on a broken internal
// invariant. It is always on: our build defines NDEBUG, which compiles assert() out. Input from
// outside (files, the network, the pasteboard) never reaches a check: it gets an error instead.

namespace inkslate {

[[noreturn]] void checkFailed(const char* text, const char* file, int line);

}  // namespace inkslate

// Stops the process with "invariant broken: <text>" and where, when cond does not hold.
#define INKSLATE_CHECK(cond, text)                                         \
    do {                                                                   \
        if (!(cond)) ::inkslate::checkFailed((text), __FILE__, __LINE__); \
    } while (0)
