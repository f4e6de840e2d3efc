#pragma once
// A test's helper program, run to its end in processes of its own.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

namespace kelvorn::testsupport {

// What one helper process printed and how it ended; Finished is false when it was still running
// after 30 s (it is then killed).
struct HelperRun {
    bool Finished = false;
    QByteArray Output;
    QProcess::ExitStatus Status = QProcess::CrashExit;
    int Code = -1;
};

// Runs `program` once per argument list, all at the same time, on the offscreen platform unless
// `display` names an X server; the runs in the order of their argument lists.
std::vector<HelperRun> RunHelpers(const QString& program, const std::vector<QStringList>& argumentLists,
                                  const QString& display = {});
inline HelperRun RunHelper(const QString& program, const QStringList& arguments, const QString& display = {}) {
    return RunHelpers(program, {arguments}, display).front();
}

}  // namespace kelvorn::testsupport
