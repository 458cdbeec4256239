#pragma once
// PoisonLock: a read/write lock that remembers a writer abandoned half-way. A write section
// left by an exception may have left its data half-changed, so from then on the lock refuses
// every section: entering a poisoned lock is a broken invariant and stops the process.
//
// A waiting writer goes before readers that arrive after it: with readers that keep coming
// (a view refreshing its text, say) a reader-first lock would hold a writer off for good.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "strata/check.h"

namespace inkslate::plait::bridge {

class PoisonLock {
 public:
  PoisonLock() = default;
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Held shared for its lifetime; readers never poison.
  class Shared {
   public:
    explicit Shared(PoisonLock& l) : lock_(l) { l.lock_shared(); }
    ~Shared() { lock_.unlock_shared(); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    PoisonLock& lock_;
  };

  // Held exclusively for its lifetime; leaving it by an exception poisons the lock.
  class Exclusive {
   public:
    explicit Exclusive(PoisonLock& l) : lock_(l), exceptions_(std::uncaught_exceptions()) { l.lock(); }
    ~Exclusive() {
      if (std::uncaught_exceptions() > exceptions_) lock_.poisoned_.store(true);
      lock_.unlock();
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    PoisonLock& lock_;
    int exceptions_;
  };

  bool poisoned() const { return poisoned_.load(); }

 private:
  void lock_shared() {
    std::unique_lock<std::mutex> l(mutex_);
    changed_.wait(l, [&] { return !writer_ && writers_waiting_ == 0; });
    ++readers_;
    check();
  }
  void unlock_shared() {
    std::lock_guard<std::mutex> l(mutex_);
    if (--readers_ == 0) changed_.notify_all();
  }
  void lock() {
    std::unique_lock<std::mutex> l(mutex_);
    ++writers_waiting_;
    changed_.wait(l, [&] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
    check();
  }
  void unlock() {
    std::lock_guard<std::mutex> l(mutex_);
    writer_ = false;
    changed_.notify_all();
  }
  void check() const { STRATA_CHECK(!poisoned_.load(), "a poisoned lock was entered"); }

  std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writer_ = false;
  std::atomic<bool> poisoned_{false};
};

}  // namespace inkslate::plait::bridge
