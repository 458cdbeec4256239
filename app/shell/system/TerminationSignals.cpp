/*
 * Carries SIGTERM, SIGINT and SIGHUP out of signal context: the handler writes the signal's number
 * as one byte to a pipe, and a socket notifier reads it in the event loop and emits
 * terminationRequested. The pipe is shared by the whole process, so only one object may exist at a
 * time.
 */
#include "app/shell/system/TerminationSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "platform/Check.h"

namespace inkslate {

namespace {

int pipeFds[2] = {-1, -1};
constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number) {
    // The interrupted code may be about to read errno, which write can change.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] auto written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    INKSLATE_CHECK(pipeFds[0] < 0, "one TerminationSignals per process");
    INKSLATE_CHECK(::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0, "a pipe for termination signals");
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(pipeFds[0], &byte, 1) == 1) emit terminationRequested(byte);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handledSignals) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // The handlers go first, since one running later would write to a closed descriptor.
    for (int number : handledSignals) ::signal(number, SIG_DFL);
    notifier_.reset();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

}  // namespace inkslate
