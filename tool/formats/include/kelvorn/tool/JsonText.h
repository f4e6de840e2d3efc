#pragma once
// The JSON files' shared pieces: their text, an error and the four settings as every file writes them.

#include <nlohmann/json.hpp>
#include <string>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/NetworkParameters.h"

namespace kelvorn::tool {

// The document indented, with every array of numbers on one line so that genes and weights stay
// readable, ending in a line feed.
std::string Dump(const nlohmann::ordered_json& document);
// The error's number, or null when there is none.
nlohmann::ordered_json ErrorJson(const evaluation::FourDecimal& error);
// learning_rate, momentum, neurons and epochs.
nlohmann::ordered_json SettingsJson(const evaluation::NetworkParameters& parameters);

}  // namespace kelvorn::tool
