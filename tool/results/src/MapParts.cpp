// The parts of an exhaustive map read back from their results and logs, checked to make one map,
// and merged.

#include "kelvorn/tool/MapParts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/Sha256.h"

namespace kelvorn::tool {
namespace {

using nlohmann::json;

// A refusal: the message says what and which file.
struct Refused {
    std::string Why;
};

// A log as it was read: its path and its text, whose digest named it.
struct Log {
    std::string Path;
    std::string Text;
};

// One part: its result document and its log.
struct Part {
    std::string Path;
    json Result;
    int Index = 0;
    Log RowsLog;
};

std::string ReadWhole(const std::string& path) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) throw Refused{path + " is not a regular file"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Refused{"cannot read " + path};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Digest(const std::string& text) {
    Sha256 digest;
    digest.Add(text);
    return digest.Hex().value_or("");
}

// The fields that must agree between the parts, and what each one stands for in a message.
const std::pair<const char*, const char*> SameInEveryPart[] = {
    {"/version", "another version of the program (its errors may differ in their last bits)"},
    {"/kernel", "another kernel of the library (its errors may differ in their last bits)"},
    {"/data/sha256", "another data file"},
    {"/data/columns", "another choice of columns (--label, --ignore)"},
    {"/data/column_names", "another choice of columns (--label, --ignore)"},
    {"/data/dropped_rows", "another choice of rows (--drop-missing)"},
    {"/shard/count", "another number of parts"},
    {"/target", "another target"},
    {"/scoring", "other held-out rows (--validation, --folds)"},
    {"/test", "other test rows (--test)"},
};

std::vector<Part> ReadParts(const std::vector<std::string>& files, std::map<std::string, Log>& logs) {
    std::vector<Part> parts;
    for (const std::string& path : files) {
        std::string text = ReadWhole(path);
        if (text.rfind("learning_rate,momentum,neurons,epochs,error,", 0) == 0) {
            std::string digest = Digest(text);
            logs.emplace(std::move(digest), Log{path, std::move(text)});
            continue;
        }
        json document = json::parse(text, nullptr, false);
        if (document.is_discarded() || !document.is_object() || document.value("program", "") != SearchProgramName)
            throw Refused{path + " is neither a result nor a log of " + SearchProgramName};
        if (document.value("search", "") != "exhaustive" || !document.contains("shard"))
            throw Refused{path + " is not a part of an exhaustive map (--search exhaustive --shard I/N)"};
        if (!document.contains("log")) throw Refused{path + " was written without its log (--log)"};
        parts.push_back({path, std::move(document), 0, {}});
        parts.back().Index = parts.back().Result["shard"]["index"].get<int>();
    }
    if (parts.empty()) throw Refused{"no part's result was given"};
    return parts;
}

void CheckParts(std::vector<Part>& parts, std::map<std::string, Log>& logs) {
    const json& first = parts.front().Result;
    for (const Part& part : parts) {
        for (const auto& [pointer, meaning] : SameInEveryPart) {
            const json::json_pointer at(pointer);
            const json mine = part.Result.contains(at) ? part.Result[at] : json();
            const json theirs = first.contains(at) ? first[at] : json();
            if (mine != theirs) throw Refused{part.Path + " is a part of " + meaning + " than " + parts.front().Path};
        }
        // The seed decides the held-out rows.
        if (part.Result.contains("scoring") && part.Result["seed"] != first["seed"])
            throw Refused{part.Path + " holds out other rows (another --seed) than " + parts.front().Path};
    }
    const int count = first["shard"]["count"].get<int>();
    std::set<int> seen;
    for (const Part& part : parts) {
        if (!seen.insert(part.Index).second) throw Refused{"part " + std::to_string(part.Index) + " is given twice (" + part.Path + ")"};
    }
    for (int index = 1; index <= count; ++index)
        if (!seen.count(index)) throw Refused{"part " + std::to_string(index) + " of " + std::to_string(count) + " is missing"};
    for (Part& part : parts) {
        const auto log = logs.find(part.Result["log"]["sha256"].get<std::string>());
        if (log == logs.end()) throw Refused{"the log of " + part.Path + " is missing (or was changed)"};
        part.RowsLog = std::move(log->second);
        logs.erase(log);
    }
    if (!logs.empty()) throw Refused{logs.begin()->second.Path + " is the log of none of the parts given"};
}

// Puts the rows of a part's log into the map; a setting the map has already, or that is not the
// part's, is refused.
void ReadLog(const Part& part, bool heldOut, SettingsMap& map, std::vector<bool>& taken) {
    const std::string& path = part.RowsLog.Path;
    std::istringstream in(part.RowsLog.Text);
    std::string line;
    std::getline(in, line);
    const std::string header = MapCsvHeader(heldOut);
    if (line != header.substr(0, header.size() - 1))
        throw Refused{path + " has another header than its result's scoring needs"};
    std::set<int> mine;
    for (const space::Training& training :
         TrainingsOfPart(Shard{part.Index, part.Result["shard"]["count"].get<int>()}))
        mine.insert(space::IndexOf(training));
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        const std::size_t expected = heldOut ? 7 : 6;
        const auto bad = [&] { return Refused{path + ", line " + std::to_string(number) + ": \"" + line + "\" is not a row of the map"}; };
        if (fields.size() != expected) throw bad();
        double rate = 0, momentum = 0;
        int neurons = 0, epochs = 0;
        try {
            rate = std::stod(fields[0]) * 2;
            momentum = std::stod(fields[1]) * 8;
            neurons = std::stoi(fields[2]);
            epochs = std::stoi(fields[3]);
        } catch (const std::exception&) {
            throw bad();
        }
        const space::Setting setting{{static_cast<int>(rate), static_cast<int>(momentum), neurons}, epochs / EpochStep};
        if (rate != setting.Of.Rate || momentum != setting.Of.Momentum || epochs % EpochStep != 0 || rate < 0 ||
            rate >= space::Rates || momentum < 0 || momentum >= space::Momenta || neurons < 0 ||
            neurons >= space::NeuronCounts || setting.Steps < 0 || setting.Steps >= space::EpochCounts)
            throw bad();
        if (!mine.count(space::IndexOf(setting.Of)))
            throw Refused{path + ", line " + std::to_string(number) + ": the setting is not one of part " +
                          std::to_string(part.Index) + "'s"};
        const std::size_t index = space::IndexOf(setting);
        if (taken[index]) throw Refused{path + ", line " + std::to_string(number) + ": the setting is given twice"};
        taken[index] = true;
        const std::optional<evaluation::FourDecimal> error = evaluation::FourDecimal::FromText(fields[4]);
        const std::optional<evaluation::FourDecimal> training =
            heldOut ? evaluation::FourDecimal::FromText(fields[5]) : std::optional(evaluation::FourDecimal());
        if (!error || !training) throw bad();
        map.States[index] = error->IsEmpty() ? SettingsMap::State::Failed : SettingsMap::State::Scored;
        map.Errors[index] = *error;
        if (heldOut) map.TrainingErrors[index] = *training;
        try {
            map.Seconds[index] = std::stof(fields.back());
        } catch (const std::exception&) {
            throw bad();
        }
    }
}

ExhaustiveResult Merged(const std::vector<Part>& parts, bool heldOut, double target) {
    ExhaustiveResult result;
    if (heldOut) result.Map.TrainingErrors.assign(space::Settings, {});
    std::vector<bool> taken(space::Settings, false);
    result.Complete = true;
    for (const Part& part : parts) {
        ReadLog(part, heldOut, result.Map, taken);
        const json& r = part.Result;
        result.Trainings += r["trainings"].get<int>();
        result.TrainingsTotal += r["trainings_total"].get<int>();
        result.EpochsTrained += r["epochs_trained"].get<std::int64_t>();
        result.SettingsTotal += r["settings_total"].get<int>();
        result.FailedSettings += r["failed_settings"].get<int>();
        result.Complete = result.Complete && r["complete"].get<bool>();
        // The parts ran side by side: the map took as long as the longest.
        result.Elapsed = std::max(result.Elapsed, std::chrono::duration<double>(r["elapsed_seconds"].get<double>()));
        const std::string stoppedBy = r["stopped_by"].get<std::string>();
        if (stoppedBy == "time-limit" && !result.Stop) result.Stop = StopReason::TimeLimit;
        if (stoppedBy == "signal") result.Stop = StopReason::Interrupted;
    }
    for (std::size_t index = 0; index < space::Settings; ++index)
        if (result.Map.States[index] == SettingsMap::State::Scored) ++result.Settings;
    // The failure is the one of the part that holds the first failed setting of the map.
    for (std::size_t index = 0; index < space::Settings && result.Failed == FailureKind::None; ++index) {
        if (result.Map.States[index] != SettingsMap::State::Failed) continue;
        for (const Part& part : parts) {
            const int training = space::IndexOf(space::SettingAt(index).Of);
            const std::vector<space::Training> trainings =
                TrainingsOfPart(Shard{part.Index, part.Result["shard"]["count"].get<int>()});
            if (std::none_of(trainings.begin(), trainings.end(), [&](const space::Training& t) { return space::IndexOf(t) == training; }))
                continue;
            result.Failed = part.Result["stopped_by"] == "unmeasurable-error" ? FailureKind::Unmeasurable : FailureKind::Library;
            result.Failure = part.Result.value("failure", "");
        }
    }
    RankSettings(result.Map, target, result.Best, result.Hits);
    return result;
}

// The whole map's run as the first part describes it; the parts agree on all that matters.
RunDescription DescriptionOf(const json& first, DataSet& data) {
    data.Path = first["data"]["path"].get<std::string>();
    data.Rows = first["data"]["rows"].get<std::int32_t>();
    data.Columns = first["data"]["columns"].get<std::int32_t>();
    data.Sha256 = first["data"]["sha256"].get<std::string>();
    if (first["data"].contains("column_names"))
        data.ColumnNames = first["data"]["column_names"].get<std::vector<std::string>>();
    if (first["data"].contains("dropped_rows")) {
        data.DropMissing = true;
        data.DroppedRows = first["data"]["dropped_rows"].get<std::int32_t>();
    }
    RunDescription run;
    run.Version = first["version"].get<std::string>();
    run.Data = &data;
    run.Target = first["target"].get<double>();
    if (!first["seed"].is_null()) run.Seed = first["seed"].get<std::uint64_t>();
    run.Jobs = first["jobs"].get<int>();
    run.JobsRequested = first["jobs_requested"].get<int>();
    run.Kernel = first["kernel"].get<std::string>();
    if (first.contains("scoring")) {
        const json& scoring = first["scoring"];
        if (scoring.contains("validation")) run.Validation = scoring["validation"].get<double>();
        if (scoring.contains("folds")) run.Folds = scoring["folds"].get<int>();
        run.HeldOutRows = scoring["held_out_rows"].get<std::vector<std::int32_t>>();
    }
    if (first.contains("test")) {
        const json& test = first["test"];
        run.Test = TestDescription{test["share"].get<double>(), test["rows"].get<std::int32_t>(),
                                   test["row_numbers_sha256"].get<std::string>(), std::nullopt};
    }
    return run;
}

}  // namespace

bool MergeParts(const std::vector<std::string>& files, MergedMap& merged, std::string& why) {
    try {
        std::map<std::string, Log> logs;
        std::vector<Part> parts = ReadParts(files, logs);
        CheckParts(parts, logs);
        const bool heldOut = parts.front().Result.contains("scoring");
        merged.Result = Merged(parts, heldOut, parts.front().Result["target"].get<double>());
        merged.Run = DescriptionOf(parts.front().Result, merged.Data);
        merged.Parts = parts.size();
        return true;
    } catch (const Refused& refused) {
        why = refused.Why;
    } catch (const json::exception& e) {
        why = std::string("a result file is not as kelvorn-search writes it: ") + e.what();
    }
    return false;
}

}  // namespace kelvorn::tool
