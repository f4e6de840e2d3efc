#pragma once
// Close requests that the window system delivers while a message box is on its way to the screen.

#include <QAbstractNativeEventFilter>

#include <cstdint>

class QWidget;

namespace kelvorn::ui {

// The toolkit counts the window as blocked from the moment a modal box is shown, before the box is
// on the screen, and drops the window's close requests from then on: a request the user made while
// no box could be seen, still on its way when the box was shown, was lost. On X, this filter passes
// such a request to the window's close handling: from BoxComing until the box is mapped, a close
// request for the window is answered as if no box were coming. Once the box is on the screen its
// block holds, as for any window behind a modal box. On other platforms it does nothing.
class CloseBeforeBox final : public QAbstractNativeEventFilter {
public:
    // `window` must outlive this filter.
    explicit CloseBeforeBox(QWidget& window);
    ~CloseBeforeBox() override;

    CloseBeforeBox(const CloseBeforeBox&) = delete;
    CloseBeforeBox& operator=(const CloseBeforeBox&) = delete;

    // Marks a box as coming for the lifetime of the scope (its showing and its dismissal).
    class BoxScope {
    public:
        explicit BoxScope(CloseBeforeBox& filter) : Filter_(filter), Was_(filter.Coming_) { filter.Coming_ = true; }
        ~BoxScope() { Filter_.Coming_ = Was_; }
        BoxScope(const BoxScope&) = delete;
        BoxScope& operator=(const BoxScope&) = delete;

    private:
        CloseBeforeBox& Filter_;
        bool Was_;
    };

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& Window_;
    std::uint32_t ProtocolsAtom_ = 0;
    std::uint32_t DeleteWindowAtom_ = 0;
    bool Installed_ = false;
    bool Coming_ = false;  // a box is being shown and is not on the screen yet
};

}  // namespace kelvorn::ui
