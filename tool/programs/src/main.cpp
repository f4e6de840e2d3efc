// kelvorn-search: the genetic search of the Kelvorn window as a command-line program.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "kelvorn/tool/StopSignals.h"
#include "kelvorn/tool/Tool.h"

namespace {

// A closed standard input, output or error gets a descriptor that nothing can be written to, so
// that no file the program opens takes its number and receives what was meant for it.
void KeepStandardDescriptorsTaken() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) ::open("/", O_PATH);
    }
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardDescriptorsTaken();
    kelvorn::tool::InstallStopSignals();

    kelvorn::tool::ToolContext context;
    context.Out = &std::cout;
    context.Err = &std::cerr;
    context.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (context.ErrIsTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) context.TerminalWidth = size.ws_col;
    context.Interrupt = &kelvorn::tool::StopSignalReceived();
    context.OnWriting = &kelvorn::tool::HoldNextStopSignal;
    context.StandardOutput = STDOUT_FILENO;
    return kelvorn::tool::RunTool(argc, argv, context);
}
