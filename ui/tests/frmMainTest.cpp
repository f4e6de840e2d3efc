// The real window on the offscreen platform: its layout, keys, run control (Quit, a Run after a
// finished search, a Run pressed inside a running search), the close request and the pixels that
// its drawing surfaces put on screen. Searches run on a scripted library and finish in milliseconds.

#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "kelvorn/testing/HelperProcess.h"
#include "kelvorn/testing/WindowHarness.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/ui/frmMain.h"

using kelvorn::loader::MessageIcon;
using kelvorn::ui::frmMain;
using kelvorn::ui::MessageRequest;

namespace {

// A TRAIN.TXT of two inputs and an all-zero target column, so that an output is the error itself.
constexpr char TrainingText[] = "0.5,0.25,0\n0.75,0.125,0\n0.25,0.5,0\n";

// A window on the scripted library, whose run calls give every candidate the error 0.3 unless a test
// says otherwise.
struct Harness : kelvorn::testsupport::WindowHarness {
    explicit Harness(bool withTrainingFile = true)
        : WindowHarness({.TrainingText = TrainingText, .Seed = 12345, .WithTrainingFile = withTrainingFile}) {
        Library.ErrorFor = [](int) { return 0.3; };
    }
};

// Every TRAIN call of a generation: 16 candidates and the shown one, each trained and then run.
constexpr int CallsPerGeneration = 17 * 2;

bool AllPixels(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != colour) return false;
    return true;
}

// The rows of `image` (within `area`) that hold at least one pixel of `colour`.
std::set<int> RowsWith(const QImage& image, const QRect& area, QColor colour) {
    std::set<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour) rows.insert(y);
    return rows;
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QWidget probe;
        // The expected pixels below are worked out at the offscreen platform's 96 DPI.
        QCOMPARE(probe.logicalDpiX(), 96);
        QCOMPARE(probe.logicalDpiY(), 96);
    }

    void controlsSitAtTheirTwipsPositions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("pixels");
        // Twips x 96 / 1440.
        QTest::newRow("cmdRun") << "cmdRun" << QRect(304, 176, 65, 25);       // 4560 2640 975 375
        QTest::newRow("cmdQuit") << "cmdQuit" << QRect(376, 176, 65, 25);     // 5640 2640 975 375
        QTest::newRow("picRMS") << "picRMS" << QRect(8, 208, 433, 96);        // 120 3120 6495 1440
        QTest::newRow("txtChromosomes") << "txtChromosomes" << QRect(8, 304, 433, 265);  // 120 4560 6495 3975
    }
    void controlsSitAtTheirTwipsPositions() {
        QFETCH(QString, name);
        QFETCH(QRect, pixels);
        Harness h;
        auto* control = h.Window->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), pixels);
    }

    void windowAndControlProperties() {
        Harness h;
        frmMain& w = *h.Window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvorn"));
        QCOMPARE(w.size(), QSize(450, 577));  // 6750 x 8655 twips
        QCOMPARE(w.minimumSize(), w.maximumSize());
        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(w.windowIcon().availableSizes().contains(QSize(48, 48)));

        QCOMPARE(w.cmdRun->text(), QStringLiteral("&Run"));
        QVERIFY(w.cmdRun->isDefault());
        QCOMPARE(w.cmdQuit->text(), QStringLiteral("&Quit"));
        QCOMPARE(w.lblCaption->text(), QStringLiteral("RMS Error:"));
        QCOMPARE(w.lblCaption->pos(), QPoint(8, 192));  // 120 2880
        QCOMPARE(w.lblCaption->size(), w.lblCaption->sizeHint());

        QPlainTextEdit& text = *w.txtChromosomes;
        QVERIFY(text.toPlainText().isEmpty());
        QVERIFY(!text.isReadOnly());
        QCOMPARE(text.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(text.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(text.palette().color(QPalette::Text), QColor(0, 0, 255));
        const QColor menuColour = w.palette().color(kelvorn::ui::MenuColourRole);
        QCOMPARE(text.palette().color(QPalette::Base), menuColour);
        QCOMPARE(w.picRMS->Surface().Image().size(), w.picRMS->contentsRect().size());
        QVERIFY(AllPixels(w.picRMS->Surface().Image(), menuColour.rgb()));
        QCOMPARE(w.WindowSurface().Image().size(), w.size());
        QVERIFY(!w.GA());
        QCOMPARE(w.Progress().Chart.ChartX, 0);
        QCOMPARE(w.Progress().TargetError, 0.0);
    }

    // Enter presses Run unless another push button has the focus; Alt+R and Alt+Q press their buttons.
    void keysPressTheButtons_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("quits");
        QTest::newRow("Enter on Run") << "cmdRun" << int(Qt::Key_Return) << 0 << 1 << 0;
        QTest::newRow("keypad Enter in the text box") << "txtChromosomes" << int(Qt::Key_Enter)
                                                       << int(Qt::KeypadModifier) << 1 << 0;
        QTest::newRow("Enter in the text box") << "txtChromosomes" << int(Qt::Key_Return) << 0 << 1 << 0;
        QTest::newRow("Enter on Quit") << "cmdQuit" << int(Qt::Key_Return) << 0 << 0 << 1;
        QTest::newRow("Alt+R") << "txtChromosomes" << int(Qt::Key_R) << int(Qt::AltModifier) << 1 << 0;
        QTest::newRow("Alt+Q") << "cmdRun" << int(Qt::Key_Q) << int(Qt::AltModifier) << 0 << 1;
    }
    void keysPressTheButtons() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, runs);
        QFETCH(int, quits);
        // Without TRAIN.TXT a Run ends after the load's one message.
        Harness h(false);
        frmMain& w = *h.Window;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QWidget* target = w.findChild<QWidget*>(focus);
        target->setFocus();
        QSignalSpy runSpy(w.cmdRun, &QPushButton::clicked);
        QSignalSpy quitSpy(w.cmdQuit, &QPushButton::clicked);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // An access key animates the press and clicks a moment later.
        QTRY_COMPARE(runSpy.count() + quitSpy.count(), 1);
        QCOMPARE(runSpy.count(), runs);
        QCOMPARE(quitSpy.count(), quits);
        QCOMPARE(int(h.Messages.size()), runs);
        QCOMPARE(w.txtChromosomes->toPlainText(), QString());
    }

    void ctrlEnterBreaksTheLineInTheTextBox() {
        Harness h(false);
        frmMain& w = *h.Window;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.txtChromosomes->setFocus();
        QSignalSpy runSpy(w.cmdRun, &QPushButton::clicked);
        QTest::keyClicks(w.txtChromosomes, QStringLiteral("a"));
        QTest::keyClick(w.txtChromosomes, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClicks(w.txtChromosomes, QStringLiteral("b"));
        QCOMPARE(runSpy.count(), 0);
        QCOMPARE(w.txtChromosomes->toPlainText(), QStringLiteral("a\nb"));
    }

    void quitWithoutAnEngineDoesNothing() {
        Harness h;
        frmMain& w = *h.Window;
        w.txtChromosomes->setPlainText(QStringLiteral("kept"));
        w.cmdQuit->click();
        QVERIFY(!w.GA());
        QVERIFY(h.Messages.empty());
        QVERIFY(h.Library.Calls.empty());
        QCOMPARE(w.txtChromosomes->toPlainText(), QStringLiteral("kept"));
    }

    void quitEndsTheSearchAfterItsGeneration() {
        Harness h;
        frmMain& w = *h.Window;
        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            if (call == 5) Harness::PostClick(w.cmdQuit);
        };
        w.cmdRun->click();
        QCOMPARE(int(h.Library.Calls.size()), CallsPerGeneration);
        QVERIFY(!w.GA());
        QVERIFY(!w.Searching());
        QVERIFY(h.Messages.empty());
        QCOMPARE(w.Progress().Chart.ChartX, 50);
        QVERIFY(w.txtChromosomes->toPlainText().startsWith(QStringLiteral("\nChromosome: ")));
        QVERIFY(w.txtChromosomes->toPlainText().contains(QStringLiteral("\nError: 0.3\n")));
    }

    // A failure that nothing below the Run handler expected ends the search with a message that says
    // so, not with the exception's bare text under the application's title.
    void anUnexpectedFailureEndsTheSearchWithAMessageThatSaysSo() {
        Harness h;
        frmMain& w = *h.Window;
        h.Library.OnCall = [](int call, tavro_table&, std::int32_t&) {
            if (call == 3) throw std::logic_error("a table without rows");
        };
        w.cmdRun->click();
        QVERIFY(!w.GA());
        QCOMPARE(int(h.Messages.size()), 1);
        QCOMPARE(h.Messages[0].Text,
                 std::string("The search stopped after an unexpected failure: a table without rows"));
        QCOMPARE(h.Messages[0].Title, std::string("Error:"));
    }

    // A second Run resets the text, the window's chart and its fields; it keeps the caption, the
    // training chart and DisplayCount.
    void runAfterAFinishedSearch() {
        Harness h;
        frmMain& w = *h.Window;
        h.Library.EpochsPerTraining = 10;
        // Run 1 solves in its second generation: one BestSolution has drawn and counted.
        h.Library.ErrorFor = [](int runCall) { return runCall == 20 ? 0.05 : 0.3; };
        w.cmdRun->click();
        QCOMPARE(h.SolvedMessages(), 1);
        QVERIFY(!w.GA());
        QCOMPARE(w.Progress().Chart.ChartX, 50);
        QVERIFY(w.Progress().Chart.MaxDelta > 0);
        QVERIFY(w.txtChromosomes->toPlainText().startsWith(QStringLiteral("Best Neural Network\n")));
        const QString caption = w.windowTitle();
        QVERIFY(caption.startsWith(QStringLiteral("Epoch: ")));
        const std::int16_t displayCount = w.Progress().DisplayCount;
        QCOMPARE(displayCount, std::int16_t{1});
        const QImage trainingChart = w.picRMS->Surface().Image();
        const QRgb background = w.palette().color(QPalette::Window).rgb();
        QVERIFY(!AllPixels(trainingChart, background));
        QVERIFY(!AllPixels(w.WindowSurface().Image(), background));

        const int firstCallOfRun2 = int(h.Library.Calls.size()) + 1;
        bool checked = false;
        h.Library.EpochsPerTraining = 0;
        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            if (call != firstCallOfRun2) return;
            checked = true;
            QVERIFY(w.GA());
            QCOMPARE(w.GA()->Target(), 0.05);
            QCOMPARE(w.Progress().TargetError, 0.05);
            QCOMPARE(w.txtChromosomes->toPlainText(), QString());
            QCOMPARE(w.Progress().Chart.ChartX, 0);
            QCOMPARE(w.Progress().Chart.LastFitness, 0.0);
            QCOMPARE(w.Progress().Chart.MaxDelta, 0.0);
            QCOMPARE(w.Progress().Chart.LastMaxDelta, 0.0);
            QVERIFY(AllPixels(w.WindowSurface().Image(), background));
            QCOMPARE(w.windowTitle(), caption);
            QCOMPARE(w.Progress().DisplayCount, displayCount);
            QVERIFY(w.picRMS->Surface().Image() == trainingChart);
        };
        h.Library.ErrorFor = [](int) { return 0.05; };
        w.cmdRun->click();
        QVERIFY(checked);
        QCOMPARE(h.SolvedMessages(), 2);
        QVERIFY(!w.GA());
    }

    // Run pressed inside a running search: the running engine is given up at once (it trains no
    // further candidate), one new search runs to its end, and the call stack does not grow.
    void runPressedDuringASearchRestartsIt() {
        Harness h;
        frmMain& w = *h.Window;
        constexpr int Restarts = 4;
        // Presses counted by a slot that runs after the window's own, so the first press counts last.
        int restarts = 0;
        // Shared references keep every engine alive, so that no two engines share an address.
        std::vector<std::shared_ptr<kelvorn::engine::GeneticAlgorithm>> engineOfCall;
        std::vector<std::uintptr_t> stackAtSearchStart;
        int callsSinceStart = 0;
        QObject::connect(w.cmdRun, &QPushButton::clicked, [&] { ++restarts; });
        h.Library.OnCall = [&](int, tavro_table&, std::int32_t&) {
            if (engineOfCall.empty() || engineOfCall.back() != w.GA()) {
                volatile char marker = 0;
                stackAtSearchStart.push_back(reinterpret_cast<std::uintptr_t>(&marker));
                callsSinceStart = 0;
            }
            engineOfCall.push_back(w.GA());
            if (++callsSinceStart == 3 && restarts < Restarts) Harness::PostClick(w.cmdRun);
        };
        // Only the last search gets a run call that solves it.
        h.Library.ErrorFor = [&](int) { return restarts >= Restarts ? 0.05 : 0.3; };
        w.cmdRun->click();

        QCOMPARE(restarts, Restarts + 1);
        QCOMPARE(h.SolvedMessages(), 1);
        QCOMPARE(int(h.Messages.size()), 1);
        QVERIFY(!w.GA());
        QVERIFY(!w.Searching());
        QVERIFY(w.txtChromosomes->toPlainText().startsWith(QStringLiteral("Best Neural Network\n")));
        // Each engine's calls come in one block: a replaced engine is never trained again.
        std::set<const kelvorn::engine::GeneticAlgorithm*> seen;
        for (std::size_t i = 0; i < engineOfCall.size(); ++i)
            if (i == 0 || engineOfCall[i] != engineOfCall[i - 1])
                QVERIFY2(seen.insert(engineOfCall[i].get()).second, "a replaced engine trained again");
        QCOMPARE(int(seen.size()), Restarts + 1);
        QVERIFY(h.Library.Stops >= Restarts);
        QCOMPARE(int(stackAtSearchStart.size()), Restarts + 1);
        for (std::uintptr_t depth : stackAtSearchStart) QCOMPARE(depth, stackAtSearchStart.front());
    }

    // A Run handled while a candidate's file is being read cuts that candidate short: its engine
    // gets no further library call.
    void runPressedDuringALoadStopsTheCandidateUnderWay() {
        Harness h;
        frmMain& w = *h.Window;
        std::vector<std::shared_ptr<kelvorn::engine::GeneticAlgorithm>> engineOfCall;
        int callsAtPress = -1;
        QObject::connect(w.cmdRun, &QPushButton::clicked, [&] {
            if (w.Searching() && callsAtPress < 0) callsAtPress = int(h.Library.Calls.size());
        });
        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            engineOfCall.push_back(w.GA());
            if (call == 1) {
                // Past the pump's interval, so the next load hands the click to the window.
                QTest::qSleep(2 * int(kelvorn::ui::EventPumpInterval.count()));
                Harness::PostClick(w.cmdRun);
            }
        };
        h.Library.ErrorFor = [&](int) { return callsAtPress >= 0 ? 0.05 : 0.3; };
        w.cmdRun->click();

        QCOMPARE(callsAtPress, 1);  // handled in candidate 1's second load, before its run call
        // Then only the new search: one evaluation pass that solves.
        QCOMPARE(int(engineOfCall.size()), 1 + 16 * 2);
        QVERIFY(engineOfCall[1] != engineOfCall[0]);
        for (std::size_t i = 1; i < engineOfCall.size(); ++i) QCOMPARE(engineOfCall[i], engineOfCall[1]);
        QCOMPARE(h.SolvedMessages(), 1);
        QVERIFY(!w.GA());
    }

    void quitAfterARestartStopsTheNewSearch() {
        Harness h;
        frmMain& w = *h.Window;
        std::shared_ptr<kelvorn::engine::GeneticAlgorithm> firstEngine;
        int firstCallOfNewSearch = 0;
        h.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
            if (call == 1) firstEngine = w.GA();
            if (call == 3) Harness::PostClick(w.cmdRun);
            if (firstCallOfNewSearch == 0 && w.GA() != firstEngine) {
                firstCallOfNewSearch = call;
                Harness::PostClick(w.cmdQuit);
            }
        };
        w.cmdRun->click();
        QVERIFY(firstCallOfNewSearch > 0);
        // The new engine finishes its first generation and stops; nothing is solved or shown.
        QCOMPARE(int(h.Library.Calls.size()) - firstCallOfNewSearch + 1, CallsPerGeneration);
        QVERIFY(h.Messages.empty());
        QVERIFY(!w.GA());
    }

    // The close request ends the process with status 0 from inside a running search.
    void closeDuringASearchEndsTheProcess() {
        const auto helper = kelvorn::testsupport::RunHelper(QStringLiteral(KELVORN_CLOSE_HELPER), {QStringLiteral("search")});
        QVERIFY(helper.Finished);
        QVERIFY2(helper.Output.contains("close requested"), helper.Output.constData());
        QVERIFY2(!helper.Output.contains("search ended"), helper.Output.constData());
        QCOMPARE(helper.Status, QProcess::NormalExit);
        QCOMPARE(helper.Code, 0);
    }

    // Drawing reaches the screen on the rows its twips give at 96 DPI.
    void chartPixelsLieOnTheirRows() {
        Harness h;
        frmMain& w = *h.Window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // A BestSolution before any Run: TargetError 0, so f = -Fitness = -1: blue from y 1000 to 990
        // twips (rows 66.7 to 66, so 67 and 66), red from 1650 to 1640 twips (rows 110 and 109.3).
        std::string chromosome(32, '0');
        double fitness = 1.0;
        kelvorn::engine::GeneValues values{1, 2, 3, 4, 5, 6, 7, 8};
        w.GA_BestSolution(chromosome, fitness, values);
        const QImage screen = w.grab().toImage();
        const QRect band(0, 0, screen.width(), 176);  // above the buttons
        QCOMPARE(RowsWith(screen, band, QColor(0, 0, 255)), (std::set<int>{66, 67}));
        QCOMPARE(RowsWith(screen, band, QColor(255, 0, 0)), (std::set<int>{109, 110}));

        // The training curve's baseline: y 1300 twips is 86.7 pixels, the row 87 inside the picture box.
        kelvorn::evaluation::IDrawingSurface& pic = w.PicRMS();
        pic.SetCurrentX(0);
        pic.SetCurrentY(1300);
        pic.LineTo(3000, 1300, kelvorn::evaluation::PureBlue);
        const QImage box = w.picRMS->grab().toImage();
        const QRect inside = w.picRMS->contentsRect();
        std::set<int> rows;
        for (int row : RowsWith(box, inside, QColor(0, 0, 255))) rows.insert(row - inside.top());
        QCOMPARE(rows, std::set<int>{87});

        pic.Clear();
        QVERIFY(RowsWith(w.picRMS->grab().toImage(), inside, QColor(0, 0, 255)).empty());

        // Lines and clears that come before the picture is next shown: each clear erases what was
        // drawn before it, and only the line after the last clear is left (y 600 twips: row 40).
        pic.LineTo(3000, 1300, kelvorn::evaluation::PureBlue);
        pic.Clear();
        pic.SetCurrentX(0);
        pic.SetCurrentY(600);
        pic.LineTo(3000, 600, kelvorn::evaluation::PureBlue);
        pic.Clear();
        pic.SetCurrentX(0);
        pic.LineTo(3000, 600, kelvorn::evaluation::PureBlue);
        rows.clear();
        for (int row : RowsWith(w.picRMS->grab().toImage(), inside, QColor(0, 0, 255))) rows.insert(row - inside.top());
        QCOMPARE(rows, std::set<int>{40});
    }
};

QTEST_MAIN(WindowTest)
#include "frmMainTest.moc"
