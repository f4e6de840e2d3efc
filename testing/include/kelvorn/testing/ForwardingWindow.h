#pragma once
// Window services that hand every call on to another window's, for decorators that time or leave out
// some of them.

#include <optional>
#include <string_view>

#include "kelvorn/evaluation/WindowServices.h"

namespace kelvorn::testsupport {

class ForwardingWindow : public evaluation::IWindowServices {
public:
    // `real` must outlive this object.
    explicit ForwardingWindow(evaluation::IWindowServices& real) : Real(real) {}

    void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                     loader::MessageIcon icon) override {
        Real.ShowMessage(text, title, icon);
    }
    void SetBusyPointer(bool busy) override { Real.SetBusyPointer(busy); }
    void SetCaption(std::string_view caption) override { Real.SetCaption(caption); }
    evaluation::IDrawingSurface& PicRMS() override { return Real.PicRMS(); }
    void ProcessPendingEvents() override { Real.ProcessPendingEvents(); }
    void RefreshDuringTraining() override { Real.RefreshDuringTraining(); }
    void LibraryCallEnded() override { Real.LibraryCallEnded(); }

protected:
    evaluation::IWindowServices& Real;
};

}  // namespace kelvorn::testsupport
