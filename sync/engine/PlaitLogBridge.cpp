/*
 * Installs a sink that hands plait's log records to the application's Log at the matching level.
 */
#include "sync/engine/PlaitLogBridge.h"

#include "plait/log.h"
#include "platform/Log.h"

namespace inkslate {

void forwardPlaitLogToLog() {
    plait::setLogSink([](const plait::LogRecord& record) {
        // Built anew for each record, because subsystem and category arrive with it.
        const Log log(record.subsystem, record.category);
        switch (record.level) {
        case plait::LogLevel::debug: log.debug(record.message); break;
        case plait::LogLevel::info: log.info(record.message); break;
        case plait::LogLevel::error: log.error(record.message); break;
        case plait::LogLevel::fault: log.fault(record.message); break;
        }
    });
}

}  // namespace inkslate
