#pragma once
// TraceSpan: marks the start and the end of a stretch of work in the trace output, as the
// events "<name>" with details "enter[ fields]" and "exit".

#include <string>
#include <string_view>

#include "plait/engine/storage/trace.h"

namespace plait::storage {

class TraceSpan {
 public:
  explicit TraceSpan(std::string_view name, std::string_view fields = {}) : name_(name) {
    if (tracing()) trace(name_, fields.empty() ? std::string("enter") : "enter " + std::string(fields));
  }
  ~TraceSpan() { trace(name_, "exit"); }
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

 private:
  std::string name_;
};

}  // namespace plait::storage
