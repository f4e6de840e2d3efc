#include "kelvorn/tool/NetworkFile.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "kelvorn/tool/JsonText.h"

namespace kelvorn::tool {
namespace {

using nlohmann::json;

// A problem with the file, said with the path in front.
struct Bad {
    std::string Why;
};

const json& Field(const json& object, const char* name, const std::string& where) {
    if (!object.is_object() || !object.contains(name)) throw Bad{where + " has no \"" + name + "\""};
    return object[name];
}

double Finite(const json& value, const std::string& what) {
    if (!value.is_number()) throw Bad{what + " is not a number"};
    const double number = value.get<double>();
    if (!std::isfinite(number)) throw Bad{what + " is not a finite number"};
    return number;
}

// A weight: the network computes in single precision, so it must be a finite float too.
double Weight(const json& value, const std::string& what) {
    const double weight = Finite(value, what);
    if (std::fabs(weight) > std::numeric_limits<float>::max())
        throw Bad{what + " (" + value.dump() + ") is not a finite number in single precision, as the network computes"};
    return weight;
}

int Count(const json& value, const std::string& what, int least, int most) {
    if (!value.is_number_integer() || value.get<long long>() < least || value.get<long long>() > most)
        throw Bad{what + " is not a whole number from " + std::to_string(least) + " to " + std::to_string(most)};
    return value.get<int>();
}

// The weights of one unit: `inputs` of them, then its bias.
void Unit(const json& unit, int inputs, const std::string& where, std::vector<double>& weights) {
    const json& list = Field(unit, "weights", where);
    if (!list.is_array() || static_cast<int>(list.size()) != inputs)
        throw Bad{where + " has " + std::to_string(list.is_array() ? list.size() : 0) + " weights, not " +
                  std::to_string(inputs)};
    for (std::size_t i = 0; i < list.size(); ++i) weights.push_back(Weight(list[i], where + " weight " + std::to_string(i + 1)));
    weights.push_back(Weight(Field(unit, "bias", where), where + " bias"));
}

std::pair<double, double> Scale(const json& scale, const std::string& where) {
    const double minimum = Finite(Field(scale, "minimum", where), where + " minimum");
    const double maximum = Finite(Field(scale, "maximum", where), where + " maximum");
    if (maximum < minimum) throw Bad{where + " has its maximum below its minimum"};
    return {minimum, maximum};
}

}  // namespace

std::optional<SavedNetwork> ReadNetworkFile(const std::string& path, std::string& why) {
    try {
        std::error_code code;
        if (!std::filesystem::is_regular_file(path, code)) throw Bad{"it is missing or not a regular file"};
        std::ifstream in(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof()) throw Bad{"it cannot be read"};
        json document;
        try {
            document = json::parse(text);
        } catch (const json::parse_error& e) {
            // A number beyond the doubles (a weight of 1e999) is such an error, with its place.
            throw Bad{"it is not a saved network (kelvorn-search --save-network): " + std::string(e.what())};
        }
        if (!document.is_object() || document.value("format", "") != "kelvorn-network")
            throw Bad{"it is not a saved network (kelvorn-search --save-network)"};
        const json& version = Field(document, "format_version", "the file");
        if (version != 1) throw Bad{"format_version " + version.dump() + " is not 1, the version this program reads"};

        SavedNetwork saved;
        NetworkDescription& network = saved.Network;
        network.Inputs = Count(Field(document, "inputs", "the file"), "inputs", 1, 1 << 20);
        network.Hidden = Count(Field(document, "hidden", "the file"), "hidden", 0, 32767);
        if (document.value("activation", "") != "logistic") throw Bad{"activation is not \"logistic\""};
        const json& hidden = Field(document, "hidden_layer", "the file");
        if (!hidden.is_array() || static_cast<int>(hidden.size()) != network.Hidden)
            throw Bad{"hidden_layer has " + std::to_string(hidden.is_array() ? hidden.size() : 0) + " units, not " +
                      std::to_string(network.Hidden)};
        for (std::size_t j = 0; j < hidden.size(); ++j)
            Unit(hidden[j], network.Inputs, "hidden unit " + std::to_string(j + 1), network.Weights);
        Unit(Field(document, "output_unit", "the file"), network.Hidden > 0 ? network.Hidden : network.Inputs,
             "the output unit", network.Weights);
        const json& inputs = Field(document, "input_scaling", "the file");
        if (!inputs.is_array() || static_cast<int>(inputs.size()) != network.Inputs)
            throw Bad{"input_scaling has " + std::to_string(inputs.is_array() ? inputs.size() : 0) + " columns, not " +
                      std::to_string(network.Inputs)};
        for (std::size_t i = 0; i < inputs.size(); ++i)
            network.Scaling.push_back(Scale(inputs[i], "input_scaling of column " + std::to_string(i + 1)));
        network.Scaling.push_back(Scale(Field(document, "target_scaling", "the file"), "target_scaling"));

        const json& settings = Field(document, "settings", "the file");
        saved.Settings.LearningRate = Finite(Field(settings, "learning_rate", "settings"), "learning_rate");
        saved.Settings.Momentum = Finite(Field(settings, "momentum", "settings"), "momentum");
        saved.Settings.Neurons = static_cast<std::int16_t>(network.Hidden);
        saved.Settings.Epochs = Count(Field(settings, "epochs", "settings"), "epochs", 0, 2147483647);
        const char* errorField = document.contains("all_rows_error") ? "all_rows_error" : "error";
        if (document.contains(errorField) && document[errorField].is_number())
            saved.AllRowsError = evaluation::FourDecimal::FromMean(document[errorField].get<double>());
        return saved;
    } catch (const Bad& bad) {
        why = path + ": " + bad.Why;
    } catch (const std::exception& e) {
        why = path + ": it is not a saved network: " + e.what();
    }
    return std::nullopt;
}

using nlohmann::ordered_json;

std::string NetworkJson(const NetworkDescription& network, const evaluation::NetworkParameters& settings,
                        const evaluation::FourDecimal& error, const std::optional<evaluation::FourDecimal>& allRows,
                        const DataSet& data) {
    const auto scale = [&](std::size_t i) {
        return ordered_json{{"minimum", network.Scaling.at(i).first}, {"maximum", network.Scaling.at(i).second}};
    };
    ordered_json inputScaling = ordered_json::array();
    for (std::int32_t i = 0; i < network.Inputs; ++i) inputScaling.push_back(scale(static_cast<std::size_t>(i)));

    const auto weight = [&](std::size_t& at) { return network.Weights.at(at++); };
    std::size_t at = 0;
    ordered_json hidden = ordered_json::array();
    for (std::int32_t j = 0; j < network.Hidden; ++j) {
        ordered_json weights = ordered_json::array();
        for (std::int32_t i = 0; i < network.Inputs; ++i) weights.push_back(weight(at));
        hidden.push_back({{"weights", weights}, {"bias", weight(at)}});
    }
    ordered_json outputWeights = ordered_json::array();
    const std::int32_t feeding = network.Hidden > 0 ? network.Hidden : network.Inputs;
    for (std::int32_t j = 0; j < feeding; ++j) outputWeights.push_back(weight(at));
    const double outputBias = weight(at);

    ordered_json document{
        {"format", "kelvorn-network"},
        {"format_version", 1},
        {"data", {{"path", data.Path}, {"sha256", data.Sha256}}},
        {"settings", SettingsJson(settings)},
        {"error", ErrorJson(error)},
        {"inputs", network.Inputs},
        {"hidden", network.Hidden},
        {"activation", "logistic"},
        {"input_scaling", inputScaling},
        {"target_scaling", scale(static_cast<std::size_t>(network.Inputs))},
        {"hidden_layer", hidden},
        {"output_unit", {{"weights", outputWeights}, {"bias", outputBias}}},
    };
    if (allRows) document["all_rows_error"] = ErrorJson(*allRows);
    return Dump(document);
}

}  // namespace kelvorn::tool
