#pragma once
// One main window on test services, with everything it depends on: a library (the scripted one unless
// another is given), a random source with a chosen seed, a clock that always reads the same second, a
// program folder holding TRAIN.TXT, and the messages the window showed instead of showing them.

#include <QMetaObject>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvorn/engine/Services.h"
#include "kelvorn/testing/Clocks.h"
#include "kelvorn/testing/ProgramFolder.h"
#include "kelvorn/testing/ScriptedLibrary.h"
#include "kelvorn/ui/frmMain.h"

namespace kelvorn::testsupport {

struct WindowSetup {
    std::string_view TrainingText;
    evaluation::INetworkLibrary* Library = nullptr;  // nullptr: the harness's ScriptedLibrary
    std::uint64_t Seed = engine::XoshiroRandomSource::DefaultSeed;
    int Seconds = 30;                    // what the clock always reads
    bool WithTrainingFile = true;        // false: the window looks for TRAIN.TXT in a missing folder
    ui::IMonotonicClock* Monotonic = nullptr;  // the throttles' clock; nullptr: the system's
};

class WindowHarness {
public:
    explicit WindowHarness(const WindowSetup& setup)
        : Random(setup.Seed), Clock({setup.Seconds}), Folder(setup.TrainingText) {
        ui::WindowDependencies dependencies{
            .Library = setup.Library != nullptr ? setup.Library : &Library,
            .Random = &Random,
            .Clock = &Clock,
            .ProgramFolder = setup.WithTrainingFile ? Folder.Path() : Folder.Path() + "/missing",
            .Presenter =
                [this](QWidget*, const ui::MessageRequest& message) {
                    Messages.push_back(message);
                    if (OnMessage) OnMessage(message);
                },
            .Monotonic = setup.Monotonic,
        };
        Window = std::make_unique<ui::frmMain>(std::move(dependencies));
    }

    int SolvedMessages() const {
        int count = 0;
        for (const ui::MessageRequest& m : Messages) count += m.Text == "Fittest Neural Network Found!";
        return count;
    }
    // Queues a click that the window handles at its next event-processing point.
    static void PostClick(QPushButton* button) {
        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
    }

    ScriptedLibrary Library;
    engine::XoshiroRandomSource Random;
    ScriptedClock Clock;
    ProgramFolder Folder;
    std::vector<ui::MessageRequest> Messages;
    // Called at every message, after recording it, in place of the box.
    std::function<void(const ui::MessageRequest&)> OnMessage;
    std::unique_ptr<ui::frmMain> Window;
};

}  // namespace kelvorn::testsupport
