#include "tests/support/QtTestApp.h"

namespace inkslate::test {

QCoreApplication& qtTestApp() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "inkslate-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

}  // namespace inkslate::test
