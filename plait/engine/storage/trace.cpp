/*
 * Holds the trace sink as one atomic pointer shared by all threads.
 */
#include "plait/engine/storage/trace.h"

#include <atomic>

namespace plait::storage {

namespace {
std::atomic<TraceSink> sink{nullptr};
}  // namespace

void set_trace_sink(TraceSink s) { sink.store(s, std::memory_order_release); }

bool tracing() { return sink.load(std::memory_order_acquire) != nullptr; }

void trace(std::string_view event, std::string_view detail) {
  // One load serves both test and call, so a concurrent reset cannot turn it null between them.
  if (const TraceSink s = sink.load(std::memory_order_acquire)) s(event, detail);
}

}  // namespace plait::storage
