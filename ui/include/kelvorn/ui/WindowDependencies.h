#pragma once
// What the main window is built on.

#include <string>

#include "kelvorn/engine/Services.h"
#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/ui/MessageBox.h"
#include "kelvorn/ui/MonotonicClock.h"

namespace kelvorn::ui {

// The program takes the real library, the engine's default random source, the system clock and the
// executable's folder; tests put in their own.
struct WindowDependencies {
    evaluation::INetworkLibrary* Library = nullptr;
    engine::IRandomSource* Random = nullptr;
    engine::IClock* Clock = nullptr;
    std::string ProgramFolder;
    MessagePresenter Presenter = ShowMessageBox;
    // The clock of the caption's and the training refresh's throttles; null: the coarse system clock.
    IMonotonicClock* Monotonic = nullptr;
};

}  // namespace kelvorn::ui
