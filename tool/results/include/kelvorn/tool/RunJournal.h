#pragma once
// The journal of a run that can be resumed (--resume): a header naming what a run must share to go
// on from it (the data, the version, the kernel, the options that decide the errors), then one record
// per finished training, appended as the trainings end. A run that was stopped, killed or lost in a
// reboot leaves it behind; the same command given again reads it back and trains only the rest.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvorn/tables/TableReader.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/JournalFile.h"
#include "kelvorn/tool/Shard.h"
#include "kelvorn/tool/TrainingRecord.h"

namespace kelvorn::tool {

// What a run shares with the run whose journal it goes on from.
struct JournalKey {
    std::string Version;
    std::string Kernel;
    const DataSet* Data = nullptr;
    tables::ReadOptions Reading;  // its file checks are not part of it
    std::string Search;           // "genetic", "exhaustive" or "halving"
    int Populations = 1;          // of the genetic search
    // The halving's rungs: the factor between them and the first one's epochs (none for the others).
    std::optional<int> Eta;
    std::optional<int> MinEpochs;
    double Target = 0.0;
    // The seed given; without one the journal's is taken (a requeued command need not name it).
    std::optional<std::uint64_t> Seed;
    std::optional<double> Validation;
    std::optional<int> Folds;
    std::optional<double> Test;  // the share of rows kept out for testing
    std::optional<Shard> Part;
};

// The header record of a run's journal.
std::string JournalHeader(const JournalKey& key);

// One training's record as the journal holds it, on one line, and read back; nothing for a text
// that is no record.
std::string EncodeTrainingRecord(const TrainingRecord& record);
std::optional<TrainingRecord> DecodeTrainingRecord(std::string_view text);

// What a journal gave to go on from.
struct ResumedJournal {
    bool Found = false;                 // a journal with its header: there is a run to go on from
    std::optional<std::uint64_t> Seed;  // the seed of the journal's run
    std::vector<TrainingRecord> Records;
    std::uint64_t Length = 0;  // the bytes read whole; a record cut after them is dropped
};

// Reads the journal at `path` for a run of `key`. A missing journal, or one holding not even its
// header, gives nothing to go on from. Nothing, with `error` set (naming the journal and what
// differs), when it is the journal of another run (another data file, option or part) or was changed.
std::optional<ResumedJournal> ReadRunJournal(const std::string& path, const JournalKey& key, std::string& error);

// The journal a run appends its trainings to.
class RunJournal final : public ITrainingJournal {
public:
    // Opens the journal at `path` after what `resumed` read of it (the rest cut off); one that gave
    // nothing gets `key`'s header first. Null with `error` set when it cannot be written.
    static std::unique_ptr<RunJournal> Open(const std::string& path, const JournalKey& key,
                                            const ResumedJournal& resumed, std::string& error);
    void Finished(const TrainingRecord& record) override;
    // The first failure to write it, empty while none.
    std::string Error() const { return File_ ? File_->Error() : std::string(); }
    const std::string& Path() const { return Path_; }
    // Removes the journal once the run's outputs are in place; false with `error` set.
    bool Remove(std::string& error);

private:
    RunJournal(std::string path, std::unique_ptr<JournalFile> file) : Path_(std::move(path)), File_(std::move(file)) {}
    std::string Path_;
    std::unique_ptr<JournalFile> File_;  // null once removed
};

}  // namespace kelvorn::tool
