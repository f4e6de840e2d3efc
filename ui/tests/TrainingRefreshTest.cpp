// The window while the library trains: the caption handed to the toolkit at most once per frame with
// the latest text there when the training call returns, repaints and close requests answered inside
// the training, and mouse, key, access-key and queued clicks kept for the event-processing point
// after it. And what the window puts off between trainings: the chart's repaints and the busy pointer
// of a load.

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/testing/HelperProcess.h"
#include "kelvorn/testing/ManualMonotonicClock.h"
#include "kelvorn/testing/WindowHarness.h"
#include "kelvorn/ui/TrainingRefresh.h"

using kelvorn::testsupport::ManualMonotonicClock;
using kelvorn::ui::frmMain;
using namespace std::chrono_literals;

namespace {

// A shown window on the scripted library (100 epochs per training, an error of 0.3 that never solves)
// and a clock moved by hand.
struct Harness {
    ManualMonotonicClock Monotonic;
    kelvorn::testsupport::WindowHarness Setup{{.TrainingText = "0.5,0.25,0\n0.75,0.125,0\n0.25,0.5,0\n",
                                      .Monotonic = &Monotonic}};
    kelvorn::testsupport::ScriptedLibrary& Library = Setup.Library;
    frmMain& Window = *Setup.Window;

    Harness() {
        Library.EpochsPerTraining = 100;
        Library.ErrorFor = [](int) { return 0.3; };
        Library.RecordCalls = false;
        Window.show();
    }
};

// A left-button press and release at the centre of `target`, posted to the window as the window
// system would deliver them.
void PostMouseClick(QWidget& window, QWidget& target) {
    const QPointF at = target.mapTo(&window, QPointF(target.rect().center()));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QCoreApplication::postEvent(window.windowHandle(),
                                    new QMouseEvent(type, at, window.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier));
    }
}

// Counts the events of one type that an object receives while `when` holds.
class EventCounter final : public QObject {
public:
    EventCounter(QObject& watched, QEvent::Type type, std::function<bool()> when)
        : Type_(type), When_(std::move(when)) {
        watched.installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == Type_ && When_()) ++count;
        return false;
    }

private:
    QEvent::Type Type_;
    std::function<bool()> When_;
};

// Every TRAIN call of a generation: 16 candidates and the shown one, each trained and then run.
constexpr int CallsPerGeneration = 17 * 2;

}  // namespace

class TrainingRefreshTest : public QObject {
    Q_OBJECT

private slots:
    // 200 epochs of 1 ms: the caption counts on every tenth epoch, but the window title changes at
    // most once per frame, and the last count is in the title when the training call returns.
    void captionDuringATrainingIsThrottledAndEndsOnTheLastCount() {
        Harness h;
        h.Library.EpochsPerTraining = 200;
        h.Library.BeforeEpoch = [&](int, int) { h.Monotonic.Advance(1ms); };
        EventCounter titles(h.Window, QEvent::WindowTitleChange,
                            [&] { return h.Library.Training && h.Library.CallCount == 1; });
        QString titleAfterTraining;
        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            if (call != 2) return;
            titleAfterTraining = h.Window.windowTitle();
            h.Window.cmdQuit->click();
        };
        h.Window.cmdRun->click();
        QCOMPARE(titleAfterTraining, QStringLiteral("Epoch: 200"));
        QVERIFY2(titles.count >= 5 && titles.count <= 200 / 16 + 1, qPrintable(QString::number(titles.count)));
    }

    void trainingRepaintsThePictureBox_data() {
        QTest::addColumn<int>("epochs");
        QTest::addColumn<int>("microsecondsPerEpoch");
        QTest::newRow("epochs of 1 ms") << 100 << 1000;
        QTest::newRow("epochs of 10 us") << 10000 << 10;  // the clock is read on few of them
    }
    // A segment drawn during the training reaches the screen before the training call returns, and
    // the refreshes come about every RefreshInterval.
    void trainingRepaintsThePictureBox() {
        QFETCH(int, epochs);
        QFETCH(int, microsecondsPerEpoch);
        Harness h;
        QVERIFY(QTest::qWaitForWindowExposed(&h.Window));
        h.Library.EpochsPerTraining = epochs;
        const std::chrono::microseconds perEpoch(microsecondsPerEpoch);
        long long refreshesInFirstTraining = 0;
        h.Library.BeforeEpoch = [&](int call, int epoch) {
            h.Monotonic.Advance(perEpoch);
            if (call == 1 && epoch == 1) refreshesInFirstTraining = -h.Window.Refreshes().Count;
        };
        EventCounter paints(*h.Window.picRMS, QEvent::Paint, [&] { return h.Library.Training; });
        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            if (call == 2) {
                refreshesInFirstTraining += h.Window.Refreshes().Count;
                h.Window.cmdQuit->click();
            }
        };
        h.Window.cmdRun->click();
        QVERIFY(paints.count >= 1);
        // 100 ms of training: a refresh at 33 and 66 ms, perhaps at 99, a few milliseconds late at most.
        QVERIFY2(refreshesInFirstTraining >= 2 && refreshesInFirstTraining <= 3,
                 qPrintable(QString::number(refreshesInFirstTraining)));
    }

    void inputDuringATrainingWaitsForTheNextEventPoint_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("mouse click") << QStringLiteral("mouse");
        QTest::newRow("space bar on the focused button") << QStringLiteral("key");
        QTest::newRow("queued click") << QStringLiteral("queued");
    }
    // Run pressed inside the first training, with refreshes after it, is taken once and only at an
    // event-processing point after the training call: the running search is then stopped (the
    // library's stop request) and a new one starts, which the test quits.
    void inputDuringATrainingWaitsForTheNextEventPoint() {
        QFETCH(QString, input);
        Harness h;
        QVERIFY(QTest::qWaitForWindowExposed(&h.Window));
        QPushButton& run = *h.Window.cmdRun;
        if (input == QLatin1String("key")) {
            h.Window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&h.Window));
            run.setFocus();
        }
        std::vector<bool> stopsInTraining;
        h.Library.OnStop = [&] { stopsInTraining.push_back(h.Library.Training); };
        // Mouse and key input must not even reach the button inside the training.
        std::vector<bool> pressesInTraining;
        connect(&run, &QPushButton::pressed, [&] {
            if (h.Window.Searching()) pressesInTraining.push_back(h.Library.Training);
        });
        long long refreshesBefore = 0;
        h.Library.BeforeEpoch = [&](int call, int epoch) {
            h.Monotonic.Advance(1ms);
            if (call != 1 || epoch != 20) return;
            refreshesBefore = h.Window.Refreshes().Count;
            QWindow* handle = h.Window.windowHandle();
            if (input == QLatin1String("mouse")) {
                PostMouseClick(h.Window, run);
            } else if (input == QLatin1String("key")) {
                for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                    QCoreApplication::postEvent(handle,
                                                new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
            } else {
                QMetaObject::invokeMethod(&run, &QPushButton::click, Qt::QueuedConnection);
            }
        };
        int restartedAt = 0;
        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            if (!stopsInTraining.empty() && restartedAt == 0) {
                restartedAt = call;
                h.Window.cmdQuit->click();
            }
        };
        run.click();
        QVERIFY(h.Window.Refreshes().Count > refreshesBefore);  // events were processed after the input
        QCOMPARE(stopsInTraining, std::vector<bool>{false});
        if (input != QLatin1String("queued")) QCOMPARE(pressesInTraining, std::vector<bool>{false});
        // The new search's first call comes after the interrupted training call; one generation of it.
        QVERIFY(restartedAt > 1);
        QCOMPARE(h.Library.CallCount, restartedAt - 1 + CallsPerGeneration);
        QVERIFY(!h.Window.GA());
    }

    void accessKeyClicksWhereAMouseClickDoes_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("Alt+R beside a mouse click on Run") << QStringLiteral("cmdRun") << int(Qt::Key_R);
        QTest::newRow("Alt+Q beside a mouse click on Quit") << QStringLiteral("cmdQuit") << int(Qt::Key_Q);
    }
    // A mouse click and the button's access key, sent at the same moment inside a training: both
    // clicks reach the handler at the same event-processing point after the training call. (The
    // toolkit's own access key clicks through a timer, whose ticks a training drops.)
    void accessKeyClicksWhereAMouseClickDoes() {
        QFETCH(QString, button);
        QFETCH(int, key);
        Harness h;
        QVERIFY(QTest::qWaitForWindowExposed(&h.Window));
        h.Window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.Window));
        QPushButton& target = *h.Window.findChild<QPushButton*>(button);
        // Each event-processing point (a call of the toolkit's event processing) gets a number.
        int point = 0;
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &h.Window, [&] { ++point; });
        struct Click {
            bool Training;
            int Call;
            int Point;
            bool operator==(const Click&) const = default;
        };
        std::vector<Click> clicks;
        connect(&target, &QPushButton::clicked, [&] {
            if (h.Window.Searching()) clicks.push_back({h.Library.Training, h.Library.CallCount, point});
        });
        h.Library.BeforeEpoch = [&](int call, int epoch) {
            h.Monotonic.Advance(1ms);
            if (call != 1 || epoch != 20) return;
            QWindow* handle = h.Window.windowHandle();
            PostMouseClick(h.Window, target);
            const QString letter = QKeySequence(key).toString().toLower();
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(handle, new QKeyEvent(type, key, Qt::AltModifier, letter));
        };
        // Once a click has come, the search (a new one after Run) is quit, ending with its generation.
        h.Library.OnCall = [&](int, tavro_table&, std::int32_t&) {
            if (!clicks.empty() && h.Window.GA()) h.Window.GA()->Quit();
        };
        h.Window.cmdRun->click();
        QCOMPARE(int(clicks.size()), 2);
        QCOMPARE(clicks[0], clicks[1]);
        QVERIFY(!clicks[0].Training);
        QVERIFY(clicks[0].Call >= 1);  // the training call in which both were sent has returned
        QVERIFY(!h.Window.GA());
    }

    // A close request that comes while a network trains ends the process from inside the training.
    // Between library calls the chart goes to the screen at most once per RefreshInterval (a
    // generation clears and redraws it 17 times), at once before a message box, and the last lines
    // when the search ends, although no flush was due then.
    void chartRepaintsBetweenTrainingsAreThrottled() {
        Harness h;
        QVERIFY(QTest::qWaitForWindowExposed(&h.Window));
        EventCounter paints(*h.Window.picRMS, QEvent::Paint, [] { return true; });
        kelvorn::evaluation::IDrawingSurface& chart = h.Window.PicRMS();
        int lines = 0;
        // Draws a segment, ends a library call as a training does, and lets the toolkit repaint:
        // whether the picture box was painted.
        auto trainingEnds = [&](std::chrono::milliseconds after) {
            h.Monotonic.Advance(after);
            chart.SetCurrentX(100.0f * lines);
            chart.SetCurrentY(500);
            chart.LineTo(100.0f * ++lines, 600, kelvorn::evaluation::PureBlue);
            const int before = paints.count;
            h.Window.LibraryCallEnded();
            QCoreApplication::processEvents();
            return paints.count > before;
        };
        QVERIFY(trainingEnds(0ms));     // the first flush is due at once
        QVERIFY(!trainingEnds(10ms));   // 10 ms after it
        QVERIFY(!trainingEnds(20ms));   // 30 ms after it
        QVERIFY(trainingEnds(5ms));     // 35 ms after it
        chart.Clear();                  // a clear waits like a line
        QCoreApplication::processEvents();
        QVERIFY(!trainingEnds(1ms));

        const int beforeMessage = paints.count;
        h.Setup.OnMessage = [&](const kelvorn::ui::MessageRequest&) {
            QCoreApplication::processEvents();  // the box's own event loop
        };
        h.Window.ShowMessage("Error training network", std::nullopt, kelvorn::loader::MessageIcon::Exclamation);
        QVERIFY(paints.count > beforeMessage);

        // A whole search with the clock standing still: only its end hands the chart over.
        h.Library.EpochsPerTraining = 20;
        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            if (call == 3) h.Window.cmdQuit->click();
        };
        QVERIFY(trainingEnds(40ms));
        const int beforeSearch = paints.count;
        h.Window.cmdRun->click();
        QCOMPARE(h.Library.CallCount, CallsPerGeneration);  // Quit ends the search with its generation
        QCOMPARE(paints.count, beforeSearch);  // cleared and drawn on 17 times, never shown
        QCoreApplication::processEvents();
        QVERIFY(paints.count > beforeSearch);
    }

    // A load shows the busy pointer at the first event point once it has lasted a frame, and takes
    // it away when it ends; the short loads of a search never touch the pointer.
    void busyPointerShowsOnlyForALoadThatLasts() {
        Harness h;
        frmMain& w = h.Window;
        EventCounter cursorChanges(w, QEvent::CursorChange, [&] { return true; });
        auto eventPoint = [&](std::chrono::milliseconds after) {
            h.Monotonic.Advance(after);
            QTest::qSleep(2 * int(kelvorn::ui::EventPumpInterval.count()));  // past the pump's own interval
            w.ProcessPendingEvents();
            return w.cursor().shape() == Qt::WaitCursor;
        };
        w.SetBusyPointer(true);
        QVERIFY(!eventPoint(0ms));
        QVERIFY(!eventPoint(10ms));
        QVERIFY(eventPoint(6ms));  // 16 ms into the load
        QVERIFY(eventPoint(20ms));
        w.SetBusyPointer(false);
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        const int changes = cursorChanges.count;
        QVERIFY(changes > 0);

        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            if (call == 1) w.cmdQuit->click();
        };
        w.cmdRun->click();  // 34 loads with the clock standing still
        QCOMPARE(h.Library.CallCount, CallsPerGeneration);
        QCOMPARE(cursorChanges.count, changes);
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    }

    void closeDuringATrainingEndsTheProcess() {
        const auto helper = kelvorn::testsupport::RunHelper(QStringLiteral(KELVORN_CLOSE_HELPER), {QStringLiteral("training")});
        QVERIFY(helper.Finished);
        QVERIFY2(helper.Output.contains("close requested"), helper.Output.constData());
        QVERIFY2(!helper.Output.contains("training ended"), helper.Output.constData());
        QCOMPARE(helper.Status, QProcess::NormalExit);
        QCOMPARE(helper.Code, 0);
    }
};

QTEST_MAIN(TrainingRefreshTest)
#include "TrainingRefreshTest.moc"
