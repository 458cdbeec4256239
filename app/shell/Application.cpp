#include "app/shell/Application.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <QApplication>

#include "app/shell/AppDelegate.h"
#include "app/shell/settings/AppSettings.h"
#include "app/shell/BuildConfiguration.h"
#include "app/shell/system/CrashReporter.h"
#include "app/shell/system/SingleInstance.h"
#include "app/shell/account/SyncController.h"
#include "app/shell/system/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "platform/qt/QtScheduler.h"
#include "sync/engine/SyncEngine.h"

namespace inkslate {

int runApplication(int argc, char** argv) {
    bool loginItem = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--login-item") == 0) loginItem = true;
    }
    UserDefaults defaults(UserDefaults::standardFile());
    AppSettings settings(defaults);
    SingleInstance instance(settings.dataDirectory());
    // The browser starts "inkslate <redirect>" to hand a sign-in back to the running instance.
    // That launch hands over before any application object exists: no display connection,
    // platform plugin or font set-up to wait for, however loaded the machine.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    auto claimed = instance.claim(SingleInstance::addressArgument(arguments));
    if (!claimed) {
        std::cerr << "Inkslate: " << claimed.error().describe() << "\n";
        return 1;
    }
    if (*claimed == SingleInstance::Outcome::handedOver) return 0;

    QApplication application(argc, argv);
    QApplication::setApplicationName("Inkslate");
    QApplication::setApplicationVersion(QString::fromStdString(AppSettings::currentVersion()));
    // Ties the windows to the installed desktop entry, and so to its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.corvendal.inkslate"));
    QApplication::setQuitOnLastWindowClosed(false);
    instance.listen();

    CrashReporter crashReporter({BuildConfiguration::crashEndpoint(), true}, settings.dataDirectory() / "Crash Reports",
                                AppSettings::currentVersion());
    crashReporter.start();

    QtScheduler scheduler;
    LaunchOptions options;
    options.loginItem = loginItem;
    options.feedURL = BuildConfiguration::updateFeedURL();
    options.publicKey = BuildConfiguration::updatePublicKey();
    options.bugReportURL = BuildConfiguration::bugReportURL();
    options.featureRequestURL = BuildConfiguration::featureRequestURL();
    // The real-window tests of quitting make a pass long: each page it pulls waits this many
    // seconds before it is applied, as a peer's big change can take to apply.
    if (const char* wait = std::getenv("INKSLATE_TEST_PAGE_APPLY_SECONDS"); wait && std::atoi(wait) > 0) {
        const std::chrono::seconds delay(std::atoi(wait));
        options.sync.makeEngine = [&scheduler, delay](NoteStore& store, const std::filesystem::path& directory) {
            auto engine = std::make_unique<SyncEngine>(store, directory, scheduler);
            engine->beforeApplyingPage = [delay] { std::this_thread::sleep_for(delay); };
            return std::unique_ptr<SyncEngineInterface>(std::move(engine));
        };
    }
    AppDelegate delegate(settings, scheduler, options);
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &delegate, [&delegate] { delegate.quit(); });
    // A launch from now on waits for this process to end rather than handing over to it.
    QObject::connect(&application, &QApplication::aboutToQuit, &instance, [&instance] { instance.stopListening(); });
    QObject::connect(&application, &QApplication::aboutToQuit, &delegate, [&delegate] { delegate.shutdown(); });
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, [&delegate] { delegate.reopen(); });
    QObject::connect(&instance, &SingleInstance::addressReceived, &delegate, [&delegate](const QUrl& url) {
        if (auto* sync = delegate.sync()) sync->handleRedirect(url);
    });
    delegate.launch();
    const int status = application.exec();
    // What shutdown saved is on disk; a step of a pass still running on the worker is dropped
    // with the process, as a crash would drop it, rather than waited for by the destructors.
    if (delegate.leavesWorkRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace inkslate
