#include "kelvorn/evaluation/modTAVRO.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kelvorn::evaluation::modTAVRO {
namespace {

constexpr std::int32_t EpochLimit = 1'000'000;  // a larger epoch is refused with the example box
constexpr std::int32_t DrawingPeriod = 10;      // calls per drawing step
constexpr double XStep = 4.5;                   // twips the curve moves right per call
constexpr std::int16_t WrapAfter = 1500;        // calls after which the curve restarts at the left
// The curve's height in twips: 1500 - 200 for an error of 0, 3000 higher per unit of error.
constexpr double CurveFloor = 1500.0;
constexpr double CurveMargin = 200.0;
constexpr double TwipsPerError = 3000.0;

constexpr std::string_view ExampleTitle = "Example:";
constexpr std::string_view ExampleText =
    "You can set CallBackEpoch equal to FALSE to stop processing\r\nor use the StopProcessing method";

IWindowServices* AttachedWindow = nullptr;

// A drawing coordinate as the surface takes it, or nothing when the value cannot be one: not finite,
// or beyond the range of float after rounding. A value just past the largest float that rounds to it
// is drawn there, so the test comes after the conversion.
std::optional<float> Coordinate(double value) {
    const float coordinate = static_cast<float>(value);
    if (!std::isfinite(coordinate)) return std::nullopt;
    return coordinate;
}

std::optional<float> CurveX(std::int16_t plotCount) { return Coordinate(plotCount * XStep); }
std::optional<float> CurveY(double rms) { return Coordinate(CurveFloor - rms * TwipsPerError - CurveMargin); }

// Runs one step of a callback; a failure of the step must neither stop the later steps nor escape into
// the library, which is C and cannot carry an exception.
template <class Step>
void Attempt(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// Puts the pen at (x, current curve height), each coordinate set on its own.
void PlacePen(IWindowServices& window, float x) {
    Attempt([&] { window.PicRMS().SetCurrentX(x); });
    Attempt([&] {
        if (auto y = CurveY(State().LastRMS)) window.PicRMS().SetCurrentY(*y);
    });
}

}  // namespace

ChartState& State() {
    static ChartState state;
    return state;
}

void AttachWindow(IWindowServices* window) { AttachedWindow = window; }

std::int16_t CallBackEpoch(std::int32_t epoch) noexcept {
    ChartState& state = State();
    IWindowServices* window = AttachedWindow;
    std::int16_t result = True;

    if (epoch > EpochLimit) {
        result = False;
        if (window) Attempt([&] { window->ShowMessage(ExampleText, ExampleTitle, loader::MessageIcon::Information); });
    }

    bool counted = false;
    if (state.EpochCallCount < std::numeric_limits<std::int32_t>::max()) {
        ++state.EpochCallCount;
        counted = true;
    }

    if (counted && state.EpochCallCount == DrawingPeriod) {
        state.EpochCallCount = 0;
        if (window) {
            Attempt([&] {
                char digits[16];
                auto [end, ec] = std::to_chars(digits, digits + sizeof digits, epoch);
                (void)ec;  // an int32 always fits
                window->SetCaption("Epoch: " + std::string(digits, end));
            });
            Attempt([&] {
                auto x = CurveX(state.PlotCount);
                auto y = CurveY(state.LastRMS);
                if (x && y) window->PicRMS().LineTo(*x, *y, PureBlue);
            });
        }
    }

    if (epoch == 1 && window) {
        Attempt([&] { window->PicRMS().Clear(); });
        PlacePen(*window, 1.0f);
    }

    if (state.PlotCount < std::numeric_limits<std::int16_t>::max()) ++state.PlotCount;

    if (state.PlotCount > WrapAfter) {
        state.PlotCount = 0;
        if (window) {
            Attempt([&] { window->PicRMS().Clear(); });
            PlacePen(*window, static_cast<float>(state.PlotCount));
        }
    }

    return result;
}

std::int16_t CallBackRMS(double rms) noexcept {
    State().LastRMS = rms;
    return 0;
}

}  // namespace kelvorn::evaluation::modTAVRO
