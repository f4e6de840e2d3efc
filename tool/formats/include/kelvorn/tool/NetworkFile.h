#pragma once
// The saved network's file ("kelvorn-network", version 1, as --save-network writes it), written and
// read back.

#include <optional>
#include <string>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

struct SavedNetwork {
    NetworkDescription Network;  // weights in the library's order, scaling of the inputs then the target
    evaluation::NetworkParameters Settings;
    std::optional<evaluation::FourDecimal> AllRowsError;  // the network's own error on all rows, as saved
};

// A trained network with the settings it was trained with and the error the search measured, as a
// self-contained document ending in a line feed; `allRows` is its own error on all rows where rows
// were held out.
std::string NetworkJson(const NetworkDescription& network, const evaluation::NetworkParameters& settings,
                        const evaluation::FourDecimal& error, const std::optional<evaluation::FourDecimal>& allRows,
                        const DataSet& data);

// Reads the file; nothing, with `why` saying what is wrong and where ("...: format_version 2 is not
// 1"), when it is not such a file, has another version, sizes that do not fit its weights, or a weight
// or scaling that is not a finite number.
std::optional<SavedNetwork> ReadNetworkFile(const std::string& path, std::string& why);

}  // namespace kelvorn::tool
