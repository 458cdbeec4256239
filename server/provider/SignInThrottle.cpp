/*
 * Slows down password guessing by counting failed sign-ins per account name and per address in one
 * map. A caller asks wait() before checking a password and reports the outcome with failed() or
 * succeeded(). These three take the mutex; waitFor() and count() expect it to be held already.
 */
#include "server/provider/SignInThrottle.h"

#include <algorithm>

namespace inkslate::server {

namespace {

constexpr int freeNameFailures = 5;
constexpr int freeAddressFailures = 20;
constexpr std::int64_t longestWaitSeconds = 15 * 60;
constexpr std::int64_t forgottenAfterSeconds = 24 * 3600;

std::string nameKey(const std::string& name) {
    return "n:" + name;
}
std::string addressKey(const std::string& address) {
    return "a:" + address;
}

}  // namespace

std::int64_t SignInThrottle::waitFor(const std::string& key, int free, std::int64_t now) const {
    auto found = failures_.find(key);
    if (found == failures_.end() || now - found->second.last >= forgottenAfterSeconds) return 0;
    const int over = found->second.count - free;
    if (over < 0) return 0;
    // The wait doubles with each failure: for a name the 5th gives 2 seconds, the 6th 4, the 13th
    // 512, and from the 14th on it stays at 900. Testing for 10 first also keeps the shift small
    // however high the count goes.
    const std::int64_t delay = over >= 10 ? longestWaitSeconds : std::min<std::int64_t>(2LL << over, longestWaitSeconds);
    return std::max<std::int64_t>(0, found->second.last + delay - now);
}

std::int64_t SignInThrottle::wait(const std::string& name, const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    return std::max(waitFor(nameKey(name), freeNameFailures, now), waitFor(addressKey(address), freeAddressFailures, now));
}

void SignInThrottle::count(const std::string& key, std::int64_t now) {
    auto found = failures_.find(key);
    if (found == failures_.end()) {
        if (failures_.size() >= capacity_) {
            std::erase_if(failures_, [now](const auto& entry) { return now - entry.second.last >= forgottenAfterSeconds; });
            // When dropping forgotten entries frees no room, the one whose last failure is oldest
            // makes way.
            if (failures_.size() >= capacity_) {
                failures_.erase(std::ranges::min_element(
                    failures_, {}, [](const auto& entry) { return entry.second.last; }));
            }
        }
        found = failures_.emplace(key, Failures{}).first;
    } else if (now - found->second.last >= forgottenAfterSeconds) {
        found->second.count = 0;
    }
    ++found->second.count;
    found->second.last = now;
}

void SignInThrottle::failed(const std::string& name, const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    count(nameKey(name), now);
    count(addressKey(address), now);
}

void SignInThrottle::succeeded(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Only the name's count is cleared; otherwise signing in to one account would reset the count
    // of an address guessing at others.
    failures_.erase(nameKey(name));
}

}  // namespace inkslate::server
