#pragma once

#include <QCoreApplication>

namespace inkslate::test {

// The process's QCoreApplication, made on first use, so that tests can run QCoro tasks on
// the Qt event loop (QCoro::waitFor).
QCoreApplication& qtTestApp();

}  // namespace inkslate::test
