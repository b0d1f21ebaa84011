/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP, keeping its state in file-scope variables
 * that job code reads through the accessors. Before jobStarted the handler writes a line and exits
 * with 128 plus the signal. After it, the first stopping signal sets the flag and records its
 * number, and a second one restores the default action and raises the signal. When a notify
 * descriptor is set, each caught signal's number is first written there as one byte, whether or
 * not that signal stops the job.
 */
#include "cli/Interrupt.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace pw::cli {

namespace {

std::atomic<bool> started{false};
std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
int notifyDescriptor = -1;
bool hangUpIsStop = true;

void onSignal(int signal) {
    // errno is saved and restored because the write calls inside the handler can change it under
    // the interrupted code.
    const int saved = errno;
    if (notifyDescriptor >= 0) {
        const char byte = static_cast<char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(notifyDescriptor, &byte, 1);
    }
    // With hangUpIsStop false, SIGHUP only reaches the notify descriptor and changes no state.
    if (signal != SIGHUP || hangUpIsStop) {
        if (!started) {
            static const char Line[] = "pagewarden-cli: stopped before any file was changed\n";
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, Line, sizeof Line - 1);
            ::_exit(128 + signal);
        }
        if (stopRequested.exchange(true)) {
            // The second one: the signal's own action, at once.
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        }
        stopSignal = signal;
    }
    errno = saved;
}

bool catchSignal(int signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0) return false;
    // A signal that is already ignored stays ignored, and this counts as success.
    if (old.sa_handler == SIG_IGN) return true;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls that the signal interrupted resume rather than fail.
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal, &action, nullptr) == 0;
}

} // namespace

bool catchInterrupts(bool hangUpStops, int notifyFd) {
    hangUpIsStop = hangUpStops;
    notifyDescriptor = notifyFd;
    // The && stops at the first failure, so the later signals are then left uncaught.
    return catchSignal(SIGINT) && catchSignal(SIGTERM) && catchSignal(SIGHUP);
}

void jobStarted() {
    started = true;
}

const std::atomic<bool>& interruptRequested() {
    return stopRequested;
}

int interruptSignal() {
    return stopSignal.load();
}

int interruptedStatus() {
    return 128 + interruptSignal();
}

const char* interruptName() {
    switch (interruptSignal()) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        // Reached while no signal has stopped the job, since interruptSignal is then 0.
        return "a signal";
    }
}

} // namespace pw::cli
