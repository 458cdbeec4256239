#pragma once

#include <QCoreApplication>
#include <QThread>

#include "platform/Check.h"

namespace inkslate {

// The editor's objects belong to the main thread; a call from another thread is a programming
// error that would corrupt their state.
inline void requireEditorMainThread() {
    INKSLATE_CHECK(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(),
                   "editor used off the main thread");
}

}  // namespace inkslate
