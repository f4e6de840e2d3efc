// The load of a 1,000,000-row table by today's loader (the tool's load: "." as the decimal point,
// every pass checked to read the same file) and by the table reader, on the same numbers:
//   (a) today's loader on the file without a header;
//   (b) the table reader on the same file, which it hands over to the loader;
//   (c) the table reader on the file with a header line;
//   (d) the table reader on a spreadsheet's export: a header, a quoted id column left out, the value
//       to learn first (--label y --ignore id), 11 columns instead of 10.
// The goal: (c) within 1.2 x (a). The summary after the runs gives the medians and the ratios.
// Run: bench/tables_bench (the files are written to the temporary folder and removed after).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Median.h"
#include "kelvorn/loader/TrainingData.h"
#include "kelvorn/tables/TableReader.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvorn;

constexpr int Rows = 1000000;
constexpr int Columns = 10;

enum class Shape { Plain, Header, Spreadsheet };

// Fields like those of a scaled training file ("0.xxxxxx" and an occasional 0 or 1), the same
// numbers in every shape; the label is the last column, or the first in a spreadsheet.
void GenerateFile(const fs::path& path, Shape shape) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> digits(0, 999999);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (shape == Shape::Header) {
        for (int c = 1; c <= Columns; ++c) out << (c > 1 ? "," : "") << "x" << c;
        out << "\r\n";
    } else if (shape == Shape::Spreadsheet) {
        out << "y,id";
        for (int c = 1; c < Columns; ++c) out << ",x" << c;
        out << "\r\n";
    }
    char field[16];
    std::vector<std::string> fields(Columns);
    for (int r = 0; r < Rows; ++r) {
        for (std::string& text : fields) {
            const int value = digits(random);
            if (value % 17 == 0) {
                text = std::to_string(value % 2);
            } else {
                std::snprintf(field, sizeof field, "0.%06d", value);
                text = field;
            }
        }
        if (shape == Shape::Spreadsheet) {
            out << fields[Columns - 1] << ",\"row " << r << "\"";
            for (int c = 0; c < Columns - 1; ++c) out << ',' << fields[c];
        } else {
            for (int c = 0; c < Columns; ++c) out << (c > 0 ? "," : "") << fields[c];
        }
        out << "\r\n";
    }
}

struct Files {
    fs::path Folder;
    std::string Plain, Header, Spreadsheet;
    Files() {
        Folder = fs::temp_directory_path() / ("kelvorn-tables-bench-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        Plain = (Folder / "plain.txt").string();
        Header = (Folder / "header.csv").string();
        Spreadsheet = (Folder / "spreadsheet.csv").string();
        GenerateFile(Plain, Shape::Plain);
        GenerateFile(Header, Shape::Header);
        GenerateFile(Spreadsheet, Shape::Spreadsheet);
    }
    ~Files() { fs::remove_all(Folder); }
};

Files* TheFiles = nullptr;
std::map<std::string, std::vector<double>> Seconds;  // per load, by benchmark

class NoWindow final : public loader::ILoadServices {
public:
    void ShowMessage(std::string_view text, std::optional<std::string_view>, loader::MessageIcon) override {
        Message = text;
    }
    void SetBusyPointer(bool) override {}
    void ProcessPendingEvents() override {}
    std::string Message;
};

// Times each load, for the summary; the figures Google Benchmark prints are the means.
template <class Load>
void TimeLoads(benchmark::State& state, const std::string& name, const std::string& path, Load&& load) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!load()) {
            state.SkipWithError("the load failed");
            return;
        }
        Seconds[name].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fs::file_size(path)) *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_TodaysLoader(benchmark::State& state) {
    TimeLoads(state, "(a) today's loader", TheFiles->Plain, [] {
        loader::TrainingTable table;
        std::int16_t columns = 0;
        NoWindow window;
        loader::LoadOptions options;
        options.Decimal = loader::DecimalPoint::Dot;
        options.File.SameFileEachPass = true;
        const bool loaded = loader::LoadTrainingData(TheFiles->Plain, table, columns, window, options);
        benchmark::DoNotOptimize(table.Elements().data());
        return loaded && table.Rows() == Rows;
    });
}

bool ReadWith(const std::string& path, tables::ReadOptions options, bool header) {
    options.File.SameFileEachPass = true;
    tables::TableError error;
    const std::optional<tables::Table> table = tables::ReadTable(path, options, error);
    if (!table) std::fprintf(stderr, "%s\n", error.Message.c_str());
    if (table) benchmark::DoNotOptimize(table->Numbers.Elements().data());
    return table && table->Rows == Rows && table->HasHeader == header && table->Columns() == Columns;
}

void BM_TableReader_TrainingFile(benchmark::State& state) {
    TimeLoads(state, "(b) reader, no header", TheFiles->Plain, [] { return ReadWith(TheFiles->Plain, {}, false); });
}

void BM_TableReader_Header(benchmark::State& state) {
    TimeLoads(state, "(c) reader, a header", TheFiles->Header, [] { return ReadWith(TheFiles->Header, {}, true); });
}

void BM_TableReader_Spreadsheet(benchmark::State& state) {
    tables::ReadOptions options;
    options.Label = "y";
    options.Ignore = {"id"};
    TimeLoads(state, "(d) reader, a spreadsheet's", TheFiles->Spreadsheet,
              [&] { return ReadWith(TheFiles->Spreadsheet, options, true); });
}

constexpr int Loads = 7;
BENCHMARK(BM_TodaysLoader)->Iterations(Loads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableReader_TrainingFile)->Iterations(Loads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableReader_Header)->Iterations(Loads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableReader_Spreadsheet)->Iterations(Loads)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintSummary() {
    const double today = Median(Seconds["(a) today's loader"]);
    std::printf("\nMedian seconds per load of %d rows x %d columns, and the ratio to (a):\n", Rows, Columns);
    for (const auto& [name, seconds] : Seconds) {
        const double median = Median(seconds);
        std::printf("  %-30s %8.3f  %5.2f x\n", name.c_str(), median, today > 0 ? median / today : 0.0);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Files files;
    TheFiles = &files;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    TheFiles = nullptr;
    return 0;
}
