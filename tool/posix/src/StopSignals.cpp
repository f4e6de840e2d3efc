#include "kelvorn/tool/StopSignals.h"

#include <signal.h>

namespace kelvorn::tool {
namespace {

std::atomic<int> Received{0};
std::atomic<bool> Writing{false};
std::atomic<bool> Held{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

void OnStopSignal(int signal) {
    int none = 0;
    if (Received.compare_exchange_strong(none, signal)) return;
    if (Writing.load() && !Held.exchange(true)) return;
    // The default action, as if no handler were installed: the signal stays blocked until this
    // handler returns and then ends the program.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

}  // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in a system call ends with EINTR, so the search notices the stop.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

const std::atomic<int>& StopSignalReceived() { return Received; }

void HoldNextStopSignal() { Writing.store(true); }

}  // namespace kelvorn::tool
