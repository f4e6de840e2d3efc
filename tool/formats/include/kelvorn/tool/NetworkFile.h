#pragma once
// The saved network's file ("kelvorn-network", as --save-network writes it), written and read back.
// Version 2 holds one network or a committee of several (the fold networks of the best settings),
// and says which kind it is; version 1 held one network and still reads. Keys a reader does not know
// are left alone, so that version 2 can carry more about the data without a new version: the names
// of the columns ("data": {"column_names": [...]}), where the data had a header.

#include <optional>
#include <string>
#include <vector>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

// The version NetworkJson writes.
inline constexpr int NetworkFormatVersion = 2;

// What the saved networks are and which rows they trained on.
enum class NetworkKind {
    AllRows,     // one network trained on all rows, the one the search measured (nothing held out)
    Validation,  // one network trained on the rows --validation did not hold out, the one measured
    Committee,   // the --folds K networks, each trained on its fold's training rows; their mean predicts
    Refit,       // one network trained afresh on all rows after a held-out search (--refit)
};

// "all-rows", "validation", "committee", "refit": the file's "kind".
const char* NetworkKindName(NetworkKind kind);

struct SavedNetwork {
    NetworkKind Kind = NetworkKind::AllRows;
    // Weights in the library's order, scaling of the inputs then the target; one network but for a
    // committee. Every member has the same inputs.
    std::vector<NetworkDescription> Members;
    evaluation::NetworkParameters Settings;
    std::optional<evaluation::FourDecimal> AllRowsError;  // the saved network's own error on all rows, as saved
    // The inputs' names in the order the network takes them, then the name of the value it learned;
    // empty where the data had no header.
    std::vector<std::string> ColumnNames;
};

// The networks with the settings they were trained with and the error the search measured, as a
// self-contained document ending in a line feed; `allRows` is the saved network's (the committee's
// mean prediction's) error on all rows where rows were held out. The data's column names go with
// them, where it has any.
std::string NetworkJson(NetworkKind kind, const std::vector<NetworkDescription>& members,
                        const evaluation::NetworkParameters& settings, const evaluation::FourDecimal& error,
                        const std::optional<evaluation::FourDecimal>& allRows, const DataSet& data);

// The saved network's prediction for each row from its members' outputs (one list per member): added
// in member order and divided by their number, so one member's outputs are its own.
std::vector<double> MeanOutputs(const std::vector<std::vector<double>>& members);

// Reads the file; nothing, with `why` saying what is wrong and where ("...: format_version 3 is not
// 1 or 2"), when it is not such a file, has another version, sizes that do not fit its weights, a
// weight or scaling that is not a finite number, or column names that are not one per input and one
// for the value learned, or name a column twice.
std::optional<SavedNetwork> ReadNetworkFile(const std::string& path, std::string& why);

}  // namespace kelvorn::tool
