#pragma once

namespace inkslate {

// Sends the document engine's log records ("Plait", with their category and level) to the
// application's log, so that they land wherever the application's own records go.
void forwardPlaitLogToLog();

}  // namespace inkslate
