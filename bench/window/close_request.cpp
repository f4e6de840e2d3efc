// Asks a window to close the way a window manager does (a WM_DELETE_WINDOW client message) and
// measures how long its process takes to end after the request was sent.
//
// Usage: close_request WINDOW_ID PID [TIMEOUT_SECONDS=60]
// Prints "close_ms=<milliseconds>" once the process has ended, or "close_ms=timeout" (status 1).

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

template <class Number>
bool Parse(std::string_view text, Number& value, int base = 10) {
    if (base == 16 && text.substr(0, 2) == "0x") text.remove_prefix(2);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long window = 0;
    long pid = 0;
    int timeoutSeconds = 60;
    if (argc < 3 || !(Parse(argv[1], window) || Parse(argv[1], window, 16)) || !Parse(argv[2], pid) ||
        (argc > 3 && !Parse(argv[3], timeoutSeconds))) {
        std::fprintf(stderr, "usage: close_request WINDOW_ID PID [TIMEOUT_SECONDS]\n");
        return 2;
    }
    // A process descriptor becomes readable when the process ends, also when it is not our child.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (process < 0) {
        std::perror("pidfd_open");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "close_request: no X display\n");
        return 2;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;

    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    const auto sent = std::chrono::steady_clock::now();

    pollfd wait{process, POLLIN, 0};
    const int ready = poll(&wait, 1, timeoutSeconds * 1000);
    const auto ended = std::chrono::steady_clock::now();
    XCloseDisplay(display);
    if (ready <= 0) {
        std::printf("close_ms=timeout\n");
        return 1;
    }
    std::printf("close_ms=%.1f\n", std::chrono::duration<double, std::milli>(ended - sent).count());
    return 0;
}
