// kelvorn-predict: a network saved by kelvorn-search applied to a data file.

#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "kelvorn/tool/Predict.h"

int main(int argc, char** argv) {
    // A closed pipe is a write error to report, not the end of the program.
    ::signal(SIGPIPE, SIG_IGN);
    kelvorn::tool::ToolContext context;
    context.Out = &std::cout;
    context.Err = &std::cerr;
    context.StandardOutput = STDOUT_FILENO;
    return kelvorn::tool::RunPredict(argc, argv, context);
}
