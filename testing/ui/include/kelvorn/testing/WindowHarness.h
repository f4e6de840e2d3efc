#pragma once
// One main window on test services, with everything it depends on: a library (the scripted one unless
// another is given), a random source with a chosen seed, a clock that always reads the same second, a
// program folder holding TRAIN.TXT, and the messages the window showed instead of showing them.

#include <QByteArray>
#include <QMetaObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QPushButton>

#include <chrono>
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

namespace kelvorn::ui {

struct WindowSetup {
    std::string_view TrainingText;
    evaluation::INetworkLibrary* Library = nullptr;  // nullptr: the harness's ScriptedLibrary
    std::uint64_t Seed = engine::XoshiroRandomSource::DefaultSeed;
    int Seconds = 30;                    // what the clock always reads
    bool WithTrainingFile = true;        // false: the window looks for TRAIN.TXT in a missing folder
    IMonotonicClock* Monotonic = nullptr;  // the throttles' clock; nullptr: the system's
};

// A monotonic clock that a test moves by hand.
class ManualClock final : public IMonotonicClock {
public:
    time_point Now() override { return Now_; }
    void Advance(std::chrono::nanoseconds by) { Now_ += by; }

private:
    time_point Now_{std::chrono::hours(1)};
};

// What the close-request helper `program` printed and how it ended, run offscreen with `arguments`
// (the program folder first); Finished is false when it was still running after 30 s.
struct HelperRun {
    bool Finished = false;
    QByteArray Output;
    QProcess::ExitStatus Status = QProcess::CrashExit;
    int Code = -1;
};
inline HelperRun RunCloseHelper(const QString& program, const QStringList& arguments) {
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper.setProcessEnvironment(environment);
    helper.start(program, arguments);
    HelperRun run;
    run.Finished = helper.waitForFinished(30000);
    run.Output = helper.readAllStandardOutput();
    run.Status = helper.exitStatus();
    run.Code = helper.exitCode();
    return run;
}

class WindowHarness {
public:
    explicit WindowHarness(const WindowSetup& setup)
        : Random(setup.Seed), Clock({setup.Seconds}), Folder(setup.TrainingText) {
        WindowDependencies dependencies{
            .Library = setup.Library != nullptr ? setup.Library : &Library,
            .Random = &Random,
            .Clock = &Clock,
            .ProgramFolder = setup.WithTrainingFile ? Folder.Path() : Folder.Path() + "/missing",
            .Presenter =
                [this](QWidget*, const MessageRequest& message) {
                    Messages.push_back(message);
                    if (OnMessage) OnMessage(message);
                },
            .Monotonic = setup.Monotonic,
        };
        Window = std::make_unique<frmMain>(std::move(dependencies));
    }

    int SolvedMessages() const {
        int count = 0;
        for (const MessageRequest& m : Messages) count += m.Text == "Fittest Neural Network Found!";
        return count;
    }
    // Queues a click that the window handles at its next event-processing point.
    static void PostClick(QPushButton* button) {
        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
    }

    testsupport::ScriptedLibrary Library;
    engine::XoshiroRandomSource Random;
    testsupport::ScriptedClock Clock;
    testsupport::ProgramFolder Folder;
    std::vector<MessageRequest> Messages;
    // Called at every message, after recording it.
    std::function<void(const MessageRequest&)> OnMessage;
    std::unique_ptr<frmMain> Window;
};

}  // namespace kelvorn::ui
