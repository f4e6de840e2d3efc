/*
 * Starts Xvfb, reads the display number it prints, and stops it in the destructor. A failed start
 * or a missing number leaves the display empty and sets the error text, without throwing.
 */
#include "kelvorn/testing/VirtualXServer.h"

#include <QDeadlineTimer>
#include <QStringList>

namespace kelvorn::testsupport {

VirtualXServer::VirtualXServer() {
    // -displayfd: the server chooses a free display and writes its number once it takes connections.
    Server_.setProcessChannelMode(QProcess::SeparateChannels);
    // Server messages go to the null device, so they neither mix with the number nor pile up
    // unread.
    Server_.setStandardErrorFile(QProcess::nullDevice());
    // Descriptor 1 is standard output, the channel the loop below reads.
    Server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!Server_.waitForStarted()) {
        Error_ = QStringLiteral("Xvfb could not be started (%1): the tests need the Debian package xvfb, "
                                "which scripts/build-packages.txt lists")
                     .arg(Server_.errorString());
        return;
    }
    const QDeadlineTimer deadline(30000);
    QByteArray number;
    // The number may arrive in pieces, so it is complete only at the newline; "12\n" then gives
    // ":12". The deadline spans all the reads.
    while (!number.endsWith('\n')) {
        if (!Server_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            Error_ = QStringLiteral("Xvfb gave no display number");
            return;
        }
        number += Server_.readAllStandardOutput();
    }
    Display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

// Asks the server to terminate first, which lets it clean up after itself, and kills it only after
// 10 s. This also ends a server that started but gave no number.
VirtualXServer::~VirtualXServer() {
    if (Server_.state() == QProcess::NotRunning) return;
    Server_.terminate();
    if (!Server_.waitForFinished(10000)) {
        Server_.kill();
        Server_.waitForFinished();
    }
}

}  // namespace kelvorn::testsupport
