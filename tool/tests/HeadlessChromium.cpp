/*
 * Runs a headless browser as a child process and exchanges JSON messages with it over two pipes,
 * each message ended by a zero byte. Requests go out through Call, which numbers them and reads
 * until the reply with that number arrives; events met on the way pass to Keep, which records
 * loads, addresses and errors. Events are therefore taken in only while some method is reading,
 * and everything runs on the caller's thread. The constructor must attach to a page before the
 * page methods can work, and Close ends the process on destruction or after a failed start. Two
 * free functions decode the screenshots.
 */
#include "HeadlessChromium.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace kelvorn::tool::testing {
namespace {

using nlohmann::json;

constexpr int SilenceLimitMilliseconds = 120'000;

// Both ends of a pipe, moved to descriptors of 10 and up that close on exec, so neither is already
// 3 or 4, the browser's numbers for its ends.
std::array<int, 2> HighPipe() {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::array<int, 2> high{};
    for (int i = 0; i < 2; ++i) {
        // The lowest free descriptor from 10 up is taken. Were the second pipe's write end at 3,
        // duplicating the first pipe's read end to 3 in the child would overwrite it before it
        // could be copied to 4.
        high[static_cast<std::size_t>(i)] = fcntl(ends[i], F_DUPFD_CLOEXEC, 10);
        close(ends[i]);
    }
    return high;
}

// A thrown Error carries a description with its message and stack. A thrown plain value such as a
// string has none, so the general text stands in.
std::string ExceptionText(const json& details) {
    if (details.contains("exception") && details["exception"].contains("description")) {
        return details["exception"]["description"].get<std::string>();
    }
    return details.value("text", std::string("an exception"));
}

}  // namespace

HeadlessChromium::HeadlessChromium(const std::string& program, const std::filesystem::path& profile,
                                   const std::filesystem::path& log) {
    // A write to the pipe of a browser that has ended must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    const std::array<int, 2> toBrowser = HighPipe();
    const std::array<int, 2> fromBrowser = HighPipe();

    std::vector<std::string> arguments{program,
                                       "--headless",
                                       "--disable-gpu",
                                       "--disable-quic",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--disable-extensions",
                                       "--hide-scrollbars",
                                       "--host-resolver-rules=MAP * ~NOTFOUND",
                                       "--remote-debugging-pipe",
                                       "--user-data-dir=" + profile.string(),
                                       "about:blank"};
    // Chromium refuses to run as root inside its sandbox.
    if (geteuid() == 0) arguments.insert(arguments.begin() + 1, "--no-sandbox");
    // The pointers lead into the strings of `arguments`, so the list must be complete before this
    // and stay unchanged until the spawn. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The actions run in the child in the order added. Duplicating clears close-on-exec on the
    // copy, so 3 and 4 survive into the browser while the high descriptors close. Output is opened
    // on 1 first and then copied to 2, so both streams share one file position and do not
    // overwrite each other.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
    posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawn(&Browser_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The browser's ends must be closed here: while this process held a write end of the second
    // pipe, reading would never report its end after the browser exits.
    close(toBrowser[0]);
    close(fromBrowser[1]);
    ToBrowser_ = toBrowser[1];
    FromBrowser_ = fromBrowser[0];
    // posix_spawn returns the error number itself. The destructor does not run when a constructor
    // throws, so the descriptors are closed here.
    if (failed != 0) {
        Browser_ = -1;
        close(ToBrowser_);
        close(FromBrowser_);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed) +
                                 " (install the Debian package chromium)");
    }

    // Set before the first Call, since a failure in Receive quotes this log.
    Log_ = log;
    try {
        // With Session_ still empty, the first two calls address the browser itself; once it is
        // set, Call sends every message to the attached page. The flat mode lets the page's
        // messages share the same pipe, marked with the session's id.
        const json target = Call("Target.createTarget", {{"url", "about:blank"}});
        const json attached = Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
        Session_ = attached["sessionId"].get<std::string>();
        for (const char* domain : {"Runtime.enable", "Log.enable", "Network.enable", "Page.enable"}) Call(domain);
        // The throughput of -1 means no throttling; only being offline is emulated.
        Call("Network.emulateNetworkConditions",
             {{"offline", true}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}});
    } catch (...) {
        Close();
        throw;
    }
}

HeadlessChromium::~HeadlessChromium() { Close(); }

void HeadlessChromium::Close() {
    // After a first Close, Browser_ is -1, so a second one neither closes descriptors again nor
    // waits for a process already reaped.
    if (Browser_ < 0) return;
    // Receive throws at the end of the pipe or after too long a silence, and that exception is the
    // way out of the endless loop. Only the end of the pipe sets PipeClosed_, so a silent browser,
    // or one the request could not be written to, is killed below; otherwise waitpid could block
    // forever.
    try {
        Session_.clear();
        Send({{"id", NextId_++}, {"method", "Browser.close"}});
        // Reading on to the end lets the browser finish writing before it exits.
        for (;;) Receive();
    } catch (...) {
    }
    close(ToBrowser_);
    close(FromBrowser_);
    // A browser that has not closed its pipe will not end by itself.
    if (!PipeClosed_) kill(Browser_, SIGKILL);
    int status = 0;
    while (waitpid(Browser_, &status, 0) < 0 && errno == EINTR) {
    }
    Browser_ = -1;
}

void HeadlessChromium::Open(const std::filesystem::path& page, int width) {
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
    // Cleared before navigating, because the load event may arrive while Call still waits for the
    // reply. Clearing it afterwards could lose that event and leave the loop below waiting.
    Loaded_ = false;
    const json navigated = Call("Page.navigate", {{"url", "file://" + std::filesystem::absolute(page).string()}});
    // A failed navigation comes back as an ordinary result holding this text, so Call does not
    // throw for it.
    if (navigated.contains("errorText")) {
        throw std::runtime_error("cannot open " + page.string() + ": " + navigated["errorText"].get<std::string>());
    }
    while (!Loaded_) Keep(Receive());
}

// Loads already kept during earlier calls count too: with `count` 1 this returns at once if a
// second load has been seen. Read Loads() before triggering a reload, and pass that number.
void HeadlessChromium::WaitForLoads(int count) {
    while (Loads_ <= count) Keep(Receive());
}

json HeadlessChromium::Evaluate(const std::string& expression) {
    const json result =
        Call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    // An exception in the page is part of a successful reply, so it has to be looked for here.
    if (result.contains("exceptionDetails")) {
        throw std::runtime_error("the page failed to evaluate " + expression + ": " + ExceptionText(result["exceptionDetails"]));
    }
    // An expression such as undefined has no value in the reply and gives a null json.
    return result["result"].value("value", json());
}

std::string HeadlessChromium::Screenshot() {
    const json metrics = Call("Page.getLayoutMetrics");
    const json& size = metrics["cssContentSize"];
    const json viewport = metrics["cssLayoutViewport"];
    // The viewport is stretched to the content's height so that the capture reaches below the
    // fold. A height of 1234.6 becomes 1235. The new size stays in force until the next Open or
    // Screenshot.
    Call("Emulation.setDeviceMetricsOverride", {{"width", viewport["clientWidth"]},
                                                {"height", static_cast<int>(size["height"].get<double>() + 0.5)},
                                                {"deviceScaleFactor", 1},
                                                {"mobile", false}});
    const json shot = Call("Page.captureScreenshot", {{"format", "png"}});
    return DecodeBase64(shot["data"].get<std::string>());
}

json HeadlessChromium::Call(const std::string& method, const json& params) {
    const std::int64_t id = NextId_++;
    json message{{"id", id}, {"method", method}, {"params", params}};
    if (!Session_.empty()) message["sessionId"] = Session_;
    Send(message);
    for (;;) {
        json reply = Receive();
        // A reply with another number also goes to Keep, which ignores it because it names no
        // method.
        if (!reply.contains("id") || reply["id"] != id) {
            Keep(reply);
            continue;
        }
        if (reply.contains("error")) throw std::runtime_error(method + " failed: " + reply["error"].dump());
        return reply["result"];
    }
}

void HeadlessChromium::Send(const json& message) {
    // The JSON text escapes control characters, so a zero byte can only be the end of a message.
    const std::string text = message.dump() + '\0';
    // A pipe may accept just part of a long message, so writing resumes after the bytes already
    // sent.
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(ToBrowser_, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the browser stopped reading its pipe");
        sent += static_cast<std::size_t>(n);
    }
}

json HeadlessChromium::Receive() {
    for (;;) {
        // One read may bring several messages or part of one. If Pending_ holds A, zero, B, zero,
        // C, this call returns A, the next returns B without reading, and C waits for the rest of
        // its bytes.
        const std::size_t end = Pending_.find('\0');
        if (end != std::string::npos) {
            json message = json::parse(Pending_.substr(0, end));
            Pending_.erase(0, end + 1);
            return message;
        }
        // A deadline only for a browser that hangs: every answer comes within a second or two.
        pollfd readable{FromBrowser_, POLLIN, 0};
        // The limit starts anew at each poll, so it bounds the silence between reads and not the
        // time a long message takes.
        const int ready = poll(&readable, 1, SilenceLimitMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) throw std::runtime_error("the browser sent nothing for two minutes" + LogTail());
        char buffer[65536];
        const ssize_t n = read(FromBrowser_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            PipeClosed_ = true;
            throw std::runtime_error("the browser closed its pipe" + LogTail());
        }
        Pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string HeadlessChromium::LogTail() const {
    std::ifstream in(Log_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 2000) text.erase(0, text.size() - 2000);
    return "; its last messages:\n" + text;
}

void HeadlessChromium::Keep(const json& event) {
    const std::string method = event.value("method", std::string());
    const json& params = event.contains("params") ? event["params"] : json::object();
    if (method == "Page.loadEventFired") {
        Loaded_ = true;
        ++Loads_;
    } else if (method == "Network.requestWillBeSent") {
        Requests_.push_back(params["request"]["url"].get<std::string>());
    } else if (method == "Runtime.exceptionThrown") {
        Errors_.push_back("exception: " + ExceptionText(params["exceptionDetails"]));
    } else if (method == "Runtime.consoleAPICalled" && (params["type"] == "error" || params["type"] == "assert")) {
        std::string text = "console." + params["type"].get<std::string>() + ":";
        // Plain values are written as JSON, so console.error("a", 1) is kept as console.error: "a"
        // 1. Objects come without a value and are shown by their description.
        for (const json& argument : params["args"]) {
            text += ' ';
            text += argument.contains("value") ? argument["value"].dump() : argument.value("description", std::string());
        }
        Errors_.push_back(text);
    } else if (method == "Log.entryAdded" && params["entry"]["level"] == "error") {
        Errors_.push_back("log: " + params["entry"]["text"].get<std::string>());
    }
}

RgbaImage DecodePng(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        throw std::runtime_error(std::string("not a PNG image: ") + image.message);
    }
    // The format must be set between the two reads: it makes libpng convert any kind of PNG to
    // four 8-bit channels, and PNG_IMAGE_SIZE depends on it. An image of 3 by 2 pixels needs 24
    // bytes. The row stride of 0 packs rows without gaps, as RgbaImage::At expects.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage decoded;
    decoded.Width = static_cast<int>(image.width);
    decoded.Height = static_cast<int>(image.height);
    decoded.Pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, decoded.Pixels.data(), 0, nullptr) == 0) {
        throw std::runtime_error(std::string("cannot decode the PNG image: ") + image.message);
    }
    return decoded;
}

std::string DecodeBase64(const std::string& text) {
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int value = 0;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') break;
        else throw std::runtime_error(std::string("not base64: ") + c);
        // Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. For "TWE=", T is
        // 19 and W is 22, making 1238 with 12 bits; shifted right by 4 that gives 77, "M". E is 4,
        // making 79236 with 10 bits waiting; shifted by 2 and masked it gives 97, "a". The "="
        // then ends the loop and the 2 leftover bits are dropped.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

}  // namespace kelvorn::tool::testing
