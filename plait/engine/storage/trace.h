#pragma once
// Trace output of the storage code: named events with a detail text, handed to a sink the
// application installs. Without a sink, tracing is off and events cost one atomic load.

#include <string>
#include <string_view>

namespace plait::storage {

using TraceSink = void (*)(std::string_view event, std::string_view detail);

// Installs the sink (nullptr: tracing off); any thread may emit while it is installed.
void set_trace_sink(TraceSink sink);
bool tracing();
void trace(std::string_view event, std::string_view detail = {});

}  // namespace plait::storage
