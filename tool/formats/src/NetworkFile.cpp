/*
 * Turns trained networks and their settings into a JSON document, and reads such a document back
 * into a SavedNetwork, checking it on the way. Reading runs from ReadNetworkFile, which parses the
 * text and settles the version, through NetworkOf for one network at a time, down to small helpers
 * that fetch and test single values. A helper that meets a bad value throws Bad, and
 * ReadNetworkFile turns that into `why`. Writing runs from NetworkJson through MemberJson. Both
 * directions rely on the same flat order of weights and scaling, so a change to that order in
 * NetworkOf needs its match in MemberJson.
 */
#include "kelvorn/tool/NetworkFile.h"

#include <algorithm>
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
    // Without the path, which ReadNetworkFile adds when it catches this.
    std::string Why;
};

// Hands back a reference into `object`, so the result lasts only as long as the document it came
// from.
const json& Field(const json& object, const char* name, const std::string& where) {
    // The test must come before the lookup: operator[] on a const json object has no defined
    // result for a key that is not there.
    if (!object.is_object() || !object.contains(name)) throw Bad{where + " has no \"" + name + "\""};
    return object[name];
}

double Finite(const json& value, const std::string& what) {
    // Whole numbers count as numbers too, so a weight written as 1 reads as 1.0.
    if (!value.is_number()) throw Bad{what + " is not a number"};
    const double number = value.get<double>();
    if (!std::isfinite(number)) throw Bad{what + " is not a finite number"};
    return number;
}

// A weight: the network computes in single precision, so it must be a finite float too.
double Weight(const json& value, const std::string& what) {
    const double weight = Finite(value, what);
    // The comparison is made in double, before anything is narrowed: 1e39 is a finite double but
    // lies above the largest float, about 3.4e38, and is refused here.
    if (std::fabs(weight) > std::numeric_limits<float>::max())
        throw Bad{what + " (" + value.dump() + ") is not a finite number in single precision, as the network computes"};
    return weight;
}

// Takes only numbers written as integers, so 3.0 is refused. Both bounds are included.
int Count(const json& value, const std::string& what, int least, int most) {
    // The range is tested on the long long, not on the int: 4294967297 cut down to 32 bits could
    // pass as 1.
    if (!value.is_number_integer() || value.get<long long>() < least || value.get<long long>() > most)
        throw Bad{what + " is not a whole number from " + std::to_string(least) + " to " + std::to_string(most)};
    return value.get<int>();
}

// The weights of one unit: `inputs` of them, then its bias.
void Unit(const json& unit, int inputs, const std::string& where, std::vector<double>& weights) {
    // Appends inputs + 1 numbers to `weights`, so the order in which NetworkOf calls this for the
    // units is the order of the finished list.
    const json& list = Field(unit, "weights", where);
    if (!list.is_array() || static_cast<int>(list.size()) != inputs)
        throw Bad{where + " has " + std::to_string(list.is_array() ? list.size() : 0) + " weights, not " +
                  std::to_string(inputs)};
    for (std::size_t i = 0; i < list.size(); ++i) weights.push_back(Weight(list[i], where + " weight " + std::to_string(i + 1)));
    // The bias goes after the unit's weights, the place MemberJson takes it from.
    weights.push_back(Weight(Field(unit, "bias", where), where + " bias"));
}

std::pair<double, double> Scale(const json& scale, const std::string& where) {
    const double minimum = Finite(Field(scale, "minimum", where), where + " minimum");
    const double maximum = Finite(Field(scale, "maximum", where), where + " maximum");
    // Equal ends are accepted, as a column with one value throughout would give them.
    if (maximum < minimum) throw Bad{where + " has its maximum below its minimum"};
    return {minimum, maximum};
}

// The inputs' scaling: in version 1 a list of {minimum, maximum}, one per input; in version 2 the
// lists of minimums and maximums, one line each.
void InputScaling(const json& scaling, int version, const std::string& prefix, NetworkDescription& network) {
    // Something that is not a list counts as 0, so the message can still be built from it.
    const auto count = [](const json& list) { return std::to_string(list.is_array() ? list.size() : 0); };
    const auto column = [&](std::size_t i) { return prefix + "input_scaling of column " + std::to_string(i + 1); };
    // Reads network.Inputs, so NetworkOf must have set it before it calls InputScaling.
    const auto fits = [&](const json& list) { return list.is_array() && static_cast<int>(list.size()) == network.Inputs; };
    if (version == 1) {
        if (!fits(scaling))
            throw Bad{prefix + "input_scaling has " + count(scaling) + " columns, not " + std::to_string(network.Inputs)};
        for (std::size_t i = 0; i < scaling.size(); ++i) network.Scaling.push_back(Scale(scaling[i], column(i)));
        return;
    }
    const std::string where = prefix + "input_scaling";
    const json& minimums = Field(scaling, "minimum", where);
    const json& maximums = Field(scaling, "maximum", where);
    // Both lists are measured before the loop below, which uses one index for the two and does no
    // bounds check of its own.
    for (const json* list : {&minimums, &maximums})
        if (!fits(*list))
            throw Bad{where + " has " + count(*list) + (list == &minimums ? " minimums" : " maximums") + ", not " +
                      std::to_string(network.Inputs)};
    // Each pair is put back into the form of version 1 so that Scale checks both versions alike:
    // minimums [0, 1] and maximums [5, 9] become (0, 5) and (1, 9).
    for (std::size_t i = 0; i < minimums.size(); ++i)
        network.Scaling.push_back(Scale(json{{"minimum", minimums[i]}, {"maximum", maximums[i]}}, column(i)));
}

// One network of the file: its sizes, weights and scaling, from `object` (the document itself in
// version 1, a member in version 2); `where` names it in messages ("the file", "member 2").
NetworkDescription NetworkOf(const json& object, int version, const std::string& where, const std::string& prefix) {
    NetworkDescription network;
    network.Inputs = Count(Field(object, "inputs", where), prefix + "inputs", 1, 1 << 20);
    // The upper limit is the largest 16-bit value, since ReadNetworkFile stores this number in
    // Settings.Neurons as an int16_t.
    network.Hidden = Count(Field(object, "hidden", where), prefix + "hidden", 0, 32767);
    if (object.value("activation", "") != "logistic") throw Bad{prefix + "activation is not \"logistic\""};
    const json& hidden = Field(object, "hidden_layer", where);
    if (!hidden.is_array() || static_cast<int>(hidden.size()) != network.Hidden)
        throw Bad{prefix + "hidden_layer has " + std::to_string(hidden.is_array() ? hidden.size() : 0) + " units, not " +
                  std::to_string(network.Hidden)};
    // Fills Weights unit by unit, then the output unit. With 3 inputs and 2 hidden units that
    // makes 2 * (3 + 1) + (2 + 1) = 11 numbers.
    for (std::size_t j = 0; j < hidden.size(); ++j)
        Unit(hidden[j], network.Inputs, prefix + "hidden unit " + std::to_string(j + 1), network.Weights);
    // With no hidden units the output unit is fed by the inputs themselves: 3 inputs then give 3 +
    // 1 = 4 weights in all.
    Unit(Field(object, "output_unit", where), network.Hidden > 0 ? network.Hidden : network.Inputs,
         prefix + "the output unit", network.Weights);
    InputScaling(Field(object, "input_scaling", where), version, prefix, network);
    // Added after the inputs' pairs, so the target's pair stands at index Inputs, where MemberJson
    // looks for it.
    network.Scaling.push_back(Scale(Field(object, "target_scaling", where), prefix + "target_scaling"));
    return network;
}

// Serves both directions, NetworkKindName and KindOf. A kind added to the enum needs a row here,
// or it would be written as "all-rows"; the message in KindOf lists the names separately.
constexpr std::pair<NetworkKind, const char*> KindNames[] = {
    {NetworkKind::AllRows, "all-rows"},
    {NetworkKind::Validation, "validation"},
    {NetworkKind::Committee, "committee"},
    {NetworkKind::Refit, "refit"},
};

// A value that is not a string equals none of the names and ends in the same message.
NetworkKind KindOf(const json& value) {
    for (const auto& [kind, name] : KindNames)
        if (value == name) return kind;
    throw Bad{"kind " + value.dump() + " is not all-rows, validation, committee or refit"};
}

// The data's column names, where the file has them: one per input and one for the value learned.
std::vector<std::string> ColumnNamesOf(const json& document, std::int32_t inputs) {
    // Leaving the names out is no error: the empty list stands for data without a header.
    if (!document.contains("data") || !document["data"].is_object() || !document["data"].contains("column_names"))
        return {};
    const json& list = document["data"]["column_names"];
    const std::string expected = std::to_string(inputs + 1) + " (one per input and one for the value learned)";
    if (!list.is_array()) throw Bad{"data.column_names is not a list of " + expected + " names"};
    std::vector<std::string> names;
    for (const json& name : list) {
        if (!name.is_string()) throw Bad{"data.column_names holds " + name.dump() + ", which is not a name"};
        // Columns without a name may repeat; only a name that has text must be unique.
        if (!name.get<std::string>().empty() &&
            std::find(names.begin(), names.end(), name.get<std::string>()) != names.end())
            throw Bad{"data.column_names names " + name.dump() + " twice"};
        names.push_back(name.get<std::string>());
    }
    // Counted after the loop, so a wrong or repeated name is reported ahead of a wrong number of
    // names. A network of 4 inputs needs 5.
    if (static_cast<std::int32_t>(names.size()) != inputs + 1)
        throw Bad{"data.column_names has " + std::to_string(names.size()) + " names, not " + expected};
    return names;
}

}  // namespace

const char* NetworkKindName(NetworkKind kind) {
    for (const auto& [each, name] : KindNames)
        if (each == kind) return name;
    // Reached only by a value that has no row in KindNames.
    return "all-rows";
}

// The first member sets the number of rows. A later member with fewer rows makes at() throw; rows
// beyond that number are ignored. Outputs {1, 4} and {3, 8} add up to {4, 12} and give {2, 6}.
std::vector<double> MeanOutputs(const std::vector<std::vector<double>>& members) {
    if (members.empty()) return {};
    if (members.size() == 1) return members.front();
    std::vector<double> mean(members.front().size(), 0.0);
    for (const std::vector<double>& outputs : members)
        for (std::size_t row = 0; row < mean.size(); ++row) mean[row] += outputs.at(row);
    for (double& each : mean) each /= static_cast<double>(members.size());
    return mean;
}

std::optional<SavedNetwork> ReadNetworkFile(const std::string& path, std::string& why) {
    try {
        std::error_code code;
        // The overload with an error code does not throw; a path the system cannot examine gives
        // false and gets this same message.
        if (!std::filesystem::is_regular_file(path, code)) throw Bad{"it is missing or not a regular file"};
        std::ifstream in(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Catches a file that exists but could not be opened, which leaves the stream failed
        // without being at its end.
        if (!in.good() && !in.eof()) throw Bad{"it cannot be read"};
        json document;
        try {
            document = json::parse(text);
        } catch (const json::parse_error& e) {
            // A number beyond the doubles (a weight of 1e999) is such an error, with its place.
            throw Bad{"it is not a saved network (kelvorn-search --save-network): " + std::string(e.what())};
        }
        // The object test comes first because value() throws on anything else.
        if (!document.is_object() || document.value("format", "") != "kelvorn-network")
            throw Bad{"it is not a saved network (kelvorn-search --save-network)"};
        const json& version = Field(document, "format_version", "the file");
        if (version != 1 && version != 2)
            throw Bad{"format_version " + version.dump() + " is not 1 or 2, the versions this program reads"};

        SavedNetwork saved;
        if (version == 1) {
            // One network at the top; all_rows_error says it was trained afresh after a held-out search.
            saved.Members.push_back(NetworkOf(document, 1, "the file", ""));
            saved.Kind = document.contains("all_rows_error") ? NetworkKind::Refit : NetworkKind::AllRows;
        } else {
            saved.Kind = KindOf(Field(document, "kind", "the file"));
            const json& members = Field(document, "members", "the file");
            if (!members.is_array() || members.empty()) throw Bad{"members is not a list of networks"};
            // A committee may have any number of members from one up; the other kinds hold exactly
            // one.
            if (saved.Kind != NetworkKind::Committee && members.size() != 1)
                throw Bad{"a " + std::string(NetworkKindName(saved.Kind)) + " network has " +
                          std::to_string(members.size()) + " members, not 1"};
            for (std::size_t k = 0; k < members.size(); ++k) {
                const std::string member = "member " + std::to_string(k + 1);
                // The last argument starts the messages about single values, as in "member 2:
                // hidden unit 3 weight 1 is not a number".
                saved.Members.push_back(NetworkOf(members[k], 2, member, member + ": "));
                if (saved.Members.back().Inputs != saved.Members.front().Inputs)
                    throw Bad{member + " has " + std::to_string(saved.Members.back().Inputs) + " inputs, member 1 " +
                              std::to_string(saved.Members.front().Inputs)};
                // Members must agree on this because Settings.Neurons is taken from the first and
                // stands for them all.
                if (saved.Members.back().Hidden != saved.Members.front().Hidden)
                    throw Bad{member + " has " + std::to_string(saved.Members.back().Hidden) +
                              " hidden units, member 1 " + std::to_string(saved.Members.front().Hidden)};
            }
        }

        const json& settings = Field(document, "settings", "the file");
        saved.Settings.LearningRate = Finite(Field(settings, "learning_rate", "settings"), "learning_rate");
        saved.Settings.Momentum = Finite(Field(settings, "momentum", "settings"), "momentum");
        // Taken from the network itself; the "neurons" written under settings is not read. The
        // cast keeps the value because NetworkOf allows at most 32767.
        saved.Settings.Neurons = static_cast<std::int16_t>(saved.Members.front().Hidden);
        saved.Settings.Epochs = Count(Field(settings, "epochs", "settings"), "epochs", 0, 2147483647);
        saved.ColumnNames = ColumnNamesOf(document, saved.Members.front().Inputs);
        // The presence of the key decides, not its value: an all_rows_error of null, which
        // ErrorJson writes for an empty error, leaves AllRowsError unset and does not fall back to
        // "error".
        const char* errorField = document.contains("all_rows_error") ? "all_rows_error" : "error";
        if (document.contains(errorField) && document[errorField].is_number())
            saved.AllRowsError = evaluation::FourDecimal::FromMean(document[errorField].get<double>());
        return saved;
    } catch (const Bad& bad) {
        why = path + ": " + bad.Why;
    } catch (const std::exception& e) {
        // Takes what the JSON library throws itself, for example when "activation" holds a number
        // where a string is asked for.
        why = path + ": it is not a saved network: " + e.what();
    }
    return std::nullopt;
}

using nlohmann::ordered_json;

namespace {

// One network's sizes, weights and scaling, as NetworkOf reads them.
ordered_json MemberJson(const NetworkDescription& network) {
    const auto scale = [&](std::size_t i) {
        return ordered_json{{"minimum", network.Scaling.at(i).first}, {"maximum", network.Scaling.at(i).second}};
    };
    ordered_json minimums = ordered_json::array(), maximums = ordered_json::array();
    for (std::size_t i = 0; i < static_cast<std::size_t>(network.Inputs); ++i) {
        minimums.push_back(network.Scaling.at(i).first);
        maximums.push_back(network.Scaling.at(i).second);
    }

    // Returns the next weight and moves `at` on, so the calls below must stay in the order of the
    // list. With 2 inputs and 1 hidden unit, 0 and 1 are the hidden weights, 2 its bias, 3 the
    // output weight and 4 the output bias. A list that is too short makes at() throw, and nothing
    // here catches it.
    const auto weight = [&](std::size_t& at) { return network.Weights.at(at++); };
    std::size_t at = 0;
    ordered_json hidden = ordered_json::array();
    for (std::int32_t j = 0; j < network.Hidden; ++j) {
        ordered_json weights = ordered_json::array();
        for (std::int32_t i = 0; i < network.Inputs; ++i) weights.push_back(weight(at));
        hidden.push_back({{"weights", weights}, {"bias", weight(at)}});
    }
    ordered_json outputWeights = ordered_json::array();
    // The same rule as in NetworkOf: without hidden units the inputs feed the output unit.
    const std::int32_t feeding = network.Hidden > 0 ? network.Hidden : network.Inputs;
    for (std::int32_t j = 0; j < feeding; ++j) outputWeights.push_back(weight(at));
    const double outputBias = weight(at);
    return ordered_json{
        {"inputs", network.Inputs},
        {"hidden", network.Hidden},
        {"activation", "logistic"},
        {"input_scaling", {{"minimum", minimums}, {"maximum", maximums}}},
        {"target_scaling", scale(static_cast<std::size_t>(network.Inputs))},
        {"hidden_layer", hidden},
        {"output_unit", {{"weights", outputWeights}, {"bias", outputBias}}},
    };
}

}  // namespace

std::string NetworkJson(NetworkKind kind, const std::vector<NetworkDescription>& members,
                        const evaluation::NetworkParameters& settings, const evaluation::FourDecimal& error,
                        const std::optional<evaluation::FourDecimal>& allRows, const DataSet& data) {
    ordered_json list = ordered_json::array();
    for (const NetworkDescription& member : members) list.push_back(MemberJson(member));
    ordered_json document{
        {"format", "kelvorn-network"},
        {"format_version", NetworkFormatVersion},
        {"kind", NetworkKindName(kind)},
        {"data", {{"path", data.Path}, {"sha256", data.Sha256}}},
        {"settings", SettingsJson(settings)},
        {"error", ErrorJson(error)},
    };
    // The key is left out rather than written as an empty list, which ColumnNamesOf would refuse
    // for having too few names.
    if (!data.ColumnNames.empty()) document["data"]["column_names"] = data.ColumnNames;
    if (allRows) document["all_rows_error"] = ErrorJson(*allRows);
    // An ordered_json keeps its keys in the order they were added, so the long lists of weights
    // come after the short fields.
    document["members"] = list;
    return Dump(document);
}

}  // namespace kelvorn::tool
