#include "kelvorn/tool/DataSet.h"

#include <optional>
#include <string_view>

#include "kelvorn/loader/TrainingData.h"
#include "kelvorn/tool/Sha256.h"

namespace kelvorn::tool {
namespace {

// The load's services without a window: the message is kept for the caller; there is no pointer
// to show busy, and events go to the caller's pump if there is one.
class NoWindow final : public loader::ILoadServices {
public:
    explicit NoWindow(engine::IEventPump* events) : Events_(events) {}
    void ShowMessage(std::string_view text, std::optional<std::string_view> title, loader::MessageIcon) override {
        Message = title ? std::string(*title) + ": " + std::string(text) : std::string(text);
    }
    void SetBusyPointer(bool) override {}
    void ProcessPendingEvents() override {
        if (Events_) Events_->ProcessPendingEvents();
    }

    std::string Message;

private:
    engine::IEventPump* Events_;
};

}  // namespace

std::optional<DataSet> LoadDataSet(const std::string& path, std::string& message, engine::IEventPump* events) {
    DataSet data;
    data.Path = path;
    NoWindow window(events);
    Sha256 digest;
    loader::LoadOptions options;
    options.Decimal = loader::DecimalPoint::Dot;
    options.File.SameFileEachPass = true;
    options.File.OnFillBytes = [&digest](std::string_view bytes) { digest.Add(bytes); };
    options.File.OnOpened = [&data](const loader::FileIdentity& file) { data.File = file; };
    std::int16_t columns = 0;
    if (!loader::LoadTrainingData(path, data.Table, columns, window, options)) {
        message = window.Message;
        return std::nullopt;
    }
    data.Columns = columns;
    data.Rows = data.Table.Rows();
    std::optional<std::string> sha = digest.Hex();
    if (!sha) {
        message = "the SHA-256 of the data file " + path + " could not be computed";
        return std::nullopt;
    }
    data.Sha256 = std::move(*sha);
    return data;
}

}  // namespace kelvorn::tool
