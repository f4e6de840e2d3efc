// kelvorn-search: the genetic search of the Kelvorn window as a command-line program.

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "kelvorn/tool/Tool.h"

namespace {

std::atomic<int> Interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnSignal(int signal) { Interrupted.store(signal); }

}  // namespace

int main(int argc, char** argv) {
    // The first SIGINT or SIGTERM asks for a stop that keeps the results; a second one ends the
    // program at once (SA_RESETHAND puts the default action back).
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    kelvorn::tool::ToolContext context;
    context.Out = &std::cout;
    context.Err = &std::cerr;
    context.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (context.ErrIsTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) context.TerminalWidth = size.ws_col;
    context.Interrupt = &Interrupted;
    return kelvorn::tool::RunTool(argc, argv, context);
}
