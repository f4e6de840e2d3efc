// Close requests as a window manager sends them, through a virtual X server, at chosen moments, each
// to a fresh close helper process: every request made while no message box is up ends the program
// with status 0; one made while the box is on the screen is not taken.

#include <QtTest>

#include <memory>
#include <vector>

#include "kelvorn/testing/HelperProcess.h"
#include "kelvorn/testing/VirtualXServer.h"

using kelvorn::testsupport::HelperRun;

namespace {

// Fresh processes per moment: a request that the toolkit may handle at several points (the X server
// hands it over asynchronously) meets each of them in some of the runs.
constexpr int RunsPerMoment = 8;

QByteArray Describe(const HelperRun& run) {
    return "status " + QByteArray::number(run.Code) + (run.Finished ? "" : " (killed after 30 s)") + ", said: " +
           run.Output;
}

}  // namespace

class CloseRequestTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        Server_ = std::make_unique<kelvorn::testsupport::VirtualXServer>();
        QVERIFY2(!Server_->Display().isEmpty(), qPrintable(Server_->Error()));
    }
    void cleanupTestCase() { Server_.reset(); }

    void aRequestMadeWhileNoBoxIsUpEndsTheProgram_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("idle") << QStringLiteral("x-idle");
        QTest::newRow("inside a training") << QStringLiteral("x-training");
        QTest::newRow("while the caption is handed over") << QStringLiteral("x-caption");
        QTest::newRow("between trainings") << QStringLiteral("x-between-trainings");
        QTest::newRow("just before a message box shows") << QStringLiteral("x-before-box");
        QTest::newRow("after Quit, while the generation ends") << QStringLiteral("x-after-quit");
        QTest::newRow("between searches, after Run during a search") << QStringLiteral("x-between-searches");
        QTest::newRow("idle after a search that Quit ended") << QStringLiteral("x-after-search");
        QTest::newRow("right behind a key whose Run shows a box") << QStringLiteral("x-behind-enter");
    }
    void aRequestMadeWhileNoBoxIsUpEndsTheProgram() {
        QFETCH(QString, mode);
        const std::vector<HelperRun> runs = kelvorn::testsupport::RunHelpers(
            QStringLiteral(KELVORN_CLOSE_HELPER), std::vector<QStringList>(RunsPerMoment, {mode}), Server_->Display());
        for (const HelperRun& run : runs) {
            QVERIFY2(run.Output.contains("close requested"), Describe(run));
            QVERIFY2(run.Finished && run.Status == QProcess::NormalExit && run.Code == 0, Describe(run));
        }
    }

    // The box blocks the window as a modal box does: the toolkit handles the request and drops it.
    void aRequestWhileTheBoxIsOnTheScreenIsNotTaken() {
        const HelperRun run = kelvorn::testsupport::RunHelper(QStringLiteral(KELVORN_CLOSE_HELPER),
                                                              {QStringLiteral("x-box-up")}, Server_->Display());
        QVERIFY2(run.Output.contains("close requested\nclose not taken\n"), Describe(run));
        QCOMPARE(run.Code, 5);
    }

private:
    std::unique_ptr<kelvorn::testsupport::VirtualXServer> Server_;
};

QTEST_MAIN(CloseRequestTest)
#include "CloseRequestTest.moc"
