// The whole program on the real library: the real window (offscreen) with a TRAIN.TXT in a temporary
// program folder runs a search until it is solved or quit, and shows what a user would see. The two
// tables are chosen so that the outcome does not depend on how well a network trains: both rows have
// the same inputs, so every network gives both rows the same output y between the two targets, and
// the mean absolute error is half the targets' distance whatever y is.

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

#include "kelvorn/testing/WindowHarness.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/ui/frmMain.h"

using kelvorn::loader::MessageIcon;
using kelvorn::ui::frmMain;
using kelvorn::ui::MessageRequest;

namespace {

// Targets 0.45 and 0.55: every candidate's error is 0.0500, so the first evaluation pass solves.
constexpr char SolvingTable[] = "0.2,0.7,0.45\n0.2,0.7,0.55\n";
// Targets 0 and 1: every candidate's error is 0.5, so only Quit ends the search.
constexpr char UnsolvableTable[] = "0.2,0.7,0\n0.2,0.7,1\n";

// The real window on the real library, with the engine's default random source and a fixed clock, so
// that every run draws the same candidates. Quit is clicked after `quitAfter` generation entries.
struct SmokeHarness : kelvorn::testsupport::WindowHarness {
    std::vector<QString> Entries;  // the text box after each generation

    SmokeHarness(const char* table, int quitAfter)
        : WindowHarness({.TrainingText = table, .Library = &kelvorn::evaluation::TavroLibrary(), .Seconds = 17}) {
        kelvorn::evaluation::modTAVRO::State() = {};
        QObject::connect(Window->txtChromosomes, &QPlainTextEdit::textChanged, Window.get(), [this, quitAfter] {
            const QString text = Window->txtChromosomes->toPlainText();
            if (!text.startsWith(QStringLiteral("\nChromosome: "))) return;
            Entries.push_back(text);
            // Handled where the engine processes window events after this generation, like a user's click.
            const int shown = static_cast<int>(Entries.size());
            if (shown == quitAfter) PostClick(Window->cmdQuit);
            // A search that ignores Quit is given up, so that the test fails on the count instead of hanging.
            if (shown > quitAfter + 2 && Window->GA()) Window->GA()->Abandon();
        });
        Window->show();
    }
};

// The four settings a chromosome decodes to, worked out from its digits: 8 genes of 4 binary digits,
// rate = gene 1 / 2, momentum = gene 2 / 8, neurons = genes 3 + 4, epochs = (genes 5 to 8) x 100.
QString SettingsOf(const QString& chromosome) {
    int genes[8];
    for (int g = 0; g < 8; ++g) genes[g] = chromosome.mid(4 * g, 4).toInt(nullptr, 2);
    const QLocale locale;
    return QStringLiteral("Learning Rate: %1\nMomentum: %2\nNeurons: %3\nEpochs: %4")
        .arg(locale.toString(genes[0] / 2.0), locale.toString(genes[1] / 8.0))
        .arg(genes[2] + genes[3])
        .arg((genes[4] + genes[5] + genes[6] + genes[7]) * 100);
}

// The caption the training chart leaves: "Epoch: <n>" with n an epoch a candidate can reach.
void VerifyEpochCaption(const QString& caption) {
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^Epoch: (\\d+)$")).match(caption);
    QVERIFY2(match.hasMatch(), qPrintable(caption));
    const int epoch = match.captured(1).toInt();
    QVERIFY(epoch >= 1 && epoch <= 6000);
}

}  // namespace

class SmokeTest : public QObject {
    Q_OBJECT

private slots:
    void solvedSearchShowsTheFittestNetwork() {
        SmokeHarness h(SolvingTable, 5);
        h.Window->cmdRun->click();

        QVERIFY(h.Entries.empty());
        QCOMPARE(h.Messages.size(), std::size_t{1});
        QCOMPARE(h.Messages[0].Text, std::string("Fittest Neural Network Found!"));
        QCOMPARE(h.Messages[0].Title, std::string("Kelvorn"));
        QVERIFY(h.Messages[0].Icon == MessageIcon::Information);

        const QString text = h.Window->txtChromosomes->toPlainText();
        const QRegularExpressionMatch summary =
            QRegularExpression(QStringLiteral("^Best Neural Network\n\nChromosome: ([01]{32})\nFitness: 1\n\n(.*)$"),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(text);
        QVERIFY2(summary.hasMatch(), qPrintable(text));
        QCOMPARE(summary.captured(2), SettingsOf(summary.captured(1)));

        VerifyEpochCaption(h.Window->windowTitle());
        QVERIFY(!h.Window->GA());
        QVERIFY(!h.Window->Searching());
    }

    void unsolvableSearchRunsUntilQuit() {
        constexpr int Generations = 3;
        SmokeHarness h(UnsolvableTable, Generations);
        h.Window->cmdRun->click();

        // Quit ends the search after the generation in which it was pressed.
        QCOMPARE(int(h.Entries.size()), Generations);
        QVERIFY(h.Messages.empty());
        const QRegularExpression entry(
            QStringLiteral("^\nChromosome: ([01]{32})\nError: %1\n\n(.*)$")
                .arg(QRegularExpression::escape(QLocale().toString(0.5))),
            QRegularExpression::DotMatchesEverythingOption);
        for (const QString& text : h.Entries) {
            const QRegularExpressionMatch match = entry.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            QCOMPARE(match.captured(2), SettingsOf(match.captured(1)));
        }
        QCOMPARE(h.Window->txtChromosomes->toPlainText(), h.Entries.back());

        VerifyEpochCaption(h.Window->windowTitle());
        QVERIFY(!h.Window->GA());
        QVERIFY(!h.Window->Searching());

        // The progress chart's blue and red lines. (The training curve is not checked: at these tables'
        // RMS error of 0.5 it runs above the picture box's top edge.)
        const QImage chart = h.Window->WindowSurface().Image();
        bool blue = false, red = false;
        for (int y = 0; y < chart.height(); ++y)
            for (int x = 0; x < chart.width(); ++x) {
                blue = blue || chart.pixelColor(x, y) == QColor(0, 0, 255);
                red = red || chart.pixelColor(x, y) == QColor(255, 0, 0);
            }
        QVERIFY(blue);
        QVERIFY(red);
    }
};

QTEST_MAIN(SmokeTest)
#include "SmokeTest.moc"
