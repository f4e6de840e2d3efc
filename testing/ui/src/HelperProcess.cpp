/*
 * Starts a process for each argument list before waiting for any, then collects output and exit
 * state in list order, killing those that outlast the common deadline.
 */
#include "kelvorn/testing/HelperProcess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <memory>

namespace kelvorn::testsupport {

std::vector<HelperRun> RunHelpers(const QString& program, const std::vector<QStringList>& argumentLists,
                                  const QString& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    // Held by pointer because a QProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<QProcess>> helpers;
    for (const QStringList& arguments : argumentLists) {
        helpers.push_back(std::make_unique<QProcess>());
        helpers.back()->setProcessEnvironment(environment);
        helpers.back()->start(program, arguments);
    }
    // One deadline covers all the helpers: if waiting for the first takes 20 s, the second has
    // about 10 s left.
    const QDeadlineTimer deadline(30000);
    std::vector<HelperRun> runs;
    for (const std::unique_ptr<QProcess>& helper : helpers) {
        HelperRun run;
        run.Finished = helper->waitForFinished(static_cast<int>(deadline.remainingTime()));
        if (!run.Finished) {
            helper->kill();
            // Waits for the killed process to end, so that its remaining output and exit status
            // can be read below.
            helper->waitForFinished();
        }
        run.Output = helper->readAllStandardOutput();
        run.Status = helper->exitStatus();
        run.Code = helper->exitCode();
        runs.push_back(run);
    }
    return runs;
}

}  // namespace kelvorn::testsupport
