#pragma once
// Debian's Chromium without a screen, driven over its DevTools pipe: it opens a page from a file with
// every network request refused, keeps what the page logs as errors and every address it asks for,
// evaluates expressions in the page and takes screenshots.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvorn::tool::testing {

class HeadlessChromium {
public:
    // Starts `program` with a new empty profile in `profile` and its own messages going to `log`.
    // Throws std::runtime_error when it cannot start.
    HeadlessChromium(const std::string& program, const std::filesystem::path& profile,
                     const std::filesystem::path& log);
    ~HeadlessChromium();  // closes the browser and waits for it to end
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Opens the file in a page `width` CSS pixels wide and waits for its load event.
    void Open(const std::filesystem::path& page, int width);
    // The value of a JavaScript expression, a promise's once it settles. Throws std::runtime_error
    // with the page's exception text.
    nlohmann::json Evaluate(const std::string& expression);
    // The whole page as PNG bytes, one pixel per CSS pixel.
    std::string Screenshot();

    // How many times a page has loaded, reloads included.
    int Loads() const { return Loads_; }
    // Waits until the page has loaded more than `count` times.
    void WaitForLoads(int count);

    // Console errors, uncaught exceptions and error log entries, in order.
    const std::vector<std::string>& Errors() const { return Errors_; }
    // Every address the page requested, in order.
    const std::vector<std::string>& Requests() const { return Requests_; }

private:
    nlohmann::json Call(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    void Send(const nlohmann::json& message);
    nlohmann::json Receive();  // the next message
    void Keep(const nlohmann::json& event);
    void Close();  // ends the browser, once
    std::string LogTail() const;  // the end of the browser's own messages, for a failure

    std::filesystem::path Log_;
    pid_t Browser_ = -1;
    int ToBrowser_ = -1;
    int FromBrowser_ = -1;
    std::string Pending_;  // bytes read past the last whole message
    std::int64_t NextId_ = 1;
    std::string Session_;
    bool Loaded_ = false;
    int Loads_ = 0;
    bool PipeClosed_ = false;
    std::vector<std::string> Errors_;
    std::vector<std::string> Requests_;
};

struct RgbaImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;  // rows top to bottom, 4 bytes a pixel

    // The pixel's red, green and blue; precondition: inside the image.
    std::array<int, 3> At(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)) * 4;
        return {Pixels[at], Pixels[at + 1], Pixels[at + 2]};
    }
};

// Decodes PNG bytes; throws std::runtime_error for bytes that are not a PNG image.
RgbaImage DecodePng(const std::string& png);

// Decodes base64 text (as DevTools sends binary data); throws for a character outside the alphabet.
std::string DecodeBase64(const std::string& text);

}  // namespace kelvorn::tool::testing
