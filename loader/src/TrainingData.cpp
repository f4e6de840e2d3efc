/*
 * Runs one load on behalf of the window. It builds a file source and a number converter from the
 * options, hands them to the parser with the caller's table, and turns a returned error into a
 * message box. The busy pointer spans the parse but not the box.
 */
#include "kelvorn/loader/TrainingData.h"

#include <filesystem>

#include "kelvorn/loader/FieldConverter.h"
#include "kelvorn/loader/FileLineSource.h"
#include "kelvorn/loader/TrainingParser.h"

namespace kelvorn::loader {
namespace {

// Sets the pointer back to default on every way out, also when an event handler throws.
class BusyPointer {
public:
    explicit BusyPointer(ILoadServices& services) : Services_(services) { Services_.SetBusyPointer(true); }
    ~BusyPointer() { Release(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
    void Release() {
        // The flag lets the explicit release and the destructor both call this while the pointer
        // is reset only once.
        if (Busy_) {
            Busy_ = false;
            Services_.SetBusyPointer(false);
        }
    }

private:
    ILoadServices& Services_;
    bool Busy_ = true;
};

}  // namespace

std::string TrainingFilePath(const std::string& programFolder) {
    // An empty folder gives the bare file name, relative to the current directory.
    return (std::filesystem::path(programFolder) / TrainingFileName).string();
}

bool LoadTrainingData(const std::string& path, TrainingTable& table, std::int16_t& neurons,
                      ILoadServices& services, const LoadOptions& options) {
    BusyPointer pointer(services);
    FileLineSource source(path, FileLineSource::DefaultChunkSize, options.File);
    FieldConverter converter =
        options.Decimal == DecimalPoint::Dot ? FieldConverter(".") : FieldConverter::ForCurrentLocale();
    LoadError error;
    const bool loaded = RunLoad(source, table, neurons, services, converter, error);
    // Must come before the message, which blocks until dismissed and would otherwise show under a
    // busy pointer.
    pointer.Release();
    if (!loaded) {
        services.ShowMessage(FormatLoadMessage(error, path), LoadMessageTitle(error.Kind),
                             MessageIcon::Exclamation);
    }
    return loaded;
}

}  // namespace kelvorn::loader
