#pragma once
// Shared pieces of the tool's tests: the fixture tables, a fresh folder per test, a program run in
// this process, and trainer factories that make the library refuse chosen settings, interrupt a
// search or record what they were given. They need the tool, which the shared kelvorn_testing
// target must not depend on, so they live beside the tool's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvorn/testing/ProgramFolder.h"
#include "kelvorn/tool/Tool.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool::fixtures {

namespace fs = std::filesystem;

// 24 rows: two inputs on a grid, the target a plane 0.05 above and below, so that a close fit errs
// by exactly 0.05 and the target is hit within the first generation.
inline std::string PlaneTable() { return std::string(KELVORN_TOOL_TEST_DATA) + "/plane.txt"; }
// 25 rows: a wave over a grid of two inputs with noise, so that the error keeps changing in its
// fourth decimal as training goes on.
inline std::string WaveTable() { return std::string(KELVORN_TOOL_TEST_DATA) + "/wave.txt"; }

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every entry of the folder, hidden ones included.
inline std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A folder of its own for one test, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    std::string In(const std::string& name) const { return (Folder / name).string(); }

    testsupport::ProgramFolder Program;
    fs::path Folder{Program.Path()};
};

// What a run of one of the programs gave.
struct Outcome {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs a program's entry point (RunTool, RunPredict) in this process on `arguments`, the program's
// name first, with `context`, whose output and error streams it captures.
inline Outcome RunInProcess(int (*run)(int, const char* const*, const ToolContext&), const std::vector<std::string>& arguments,
                            ToolContext context = {}) {
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::ostringstream out, err;
    context.Out = &out;
    context.Err = &err;
    Outcome outcome;
    outcome.Status = run(static_cast<int>(argv.size()), argv.data(), context);
    outcome.Out = out.str();
    outcome.Err = err.str();
    return outcome;
}

// The library's trainers, except that creating one for settings `refuse` accepts fails.
class RefusingTrainers final : public ITrainerFactory {
public:
    explicit RefusingTrainers(std::function<bool(const LineageKey&)> refuse) : Refuse_(std::move(refuse)) {}
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        return LibraryTrainers().Prepare(table);
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        if (Refuse_(key)) return nullptr;
        return LibraryTrainers().Create(rows, key);
    }

private:
    std::function<bool(const LineageKey&)> Refuse_;
};

// The library's trainers, except that the fifth side-by-side training call raises the interrupt and
// waits for the search to pass the stop on.
class InterruptingTrainers final : public ITrainerFactory {
public:
    explicit InterruptingTrainers(std::atomic<int>& flag) : Flag_(flag) {}
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        return LibraryTrainers().Prepare(table);
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        return LibraryTrainers().Create(rows, key);
    }
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        if (++Calls_ == 5) {
            Flag_.store(SIGINT);
            while (!stop.load()) std::this_thread::yield();
        }
        ITrainerFactory::TrainTogether(trainers, epochs, stop, statuses);
    }

private:
    std::atomic<int>& Flag_;
    std::atomic<int> Calls_{0};
};

// The library's trainers, recording the first column of every table prepared (in a table whose first
// column numbers the rows, which rows each training saw) and the settings of every network created.
class RecordingTrainers final : public ITrainerFactory {
public:
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        std::vector<double> first;
        for (std::int32_t row = 0; row < table.rows; ++row) first.push_back(table.elements[std::int64_t{row} * table.columns]);
        std::lock_guard lock(Mutex_);
        Prepared.push_back(std::move(first));
        return LibraryTrainers().Prepare(table);
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        {
            std::lock_guard lock(Mutex_);
            Created.push_back(key);
        }
        return LibraryTrainers().Create(rows, key);
    }

    std::vector<std::vector<double>> Prepared;
    std::vector<LineageKey> Created;

private:
    std::mutex Mutex_;
};

}  // namespace kelvorn::tool::fixtures
