#pragma once
// An X server of the test's own, for what only the real window system shows.

#include <QProcess>
#include <QString>

namespace kelvorn::testsupport {

// A virtual X server (Xvfb, Debian package xvfb) on a display it picks itself; it ends with this
// object.
class VirtualXServer {
public:
    // Starts the server and waits until it takes connections.
    VirtualXServer();
    ~VirtualXServer();

    VirtualXServer(const VirtualXServer&) = delete;
    VirtualXServer& operator=(const VirtualXServer&) = delete;

    // The display (":N"), or empty when the server could not be started; Error then says why.
    const QString& Display() const { return Display_; }
    const QString& Error() const { return Error_; }

private:
    QProcess Server_;
    QString Display_;
    QString Error_;
};

}  // namespace kelvorn::testsupport
