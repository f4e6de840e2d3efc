#include "kelvorn/evaluation/CandidateEvaluation.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "kelvorn/engine/Rounding.h"

namespace kelvorn::evaluation {
namespace {

constexpr std::string_view TrainingFailedText = "Error training network";
constexpr std::string_view TrainingFailedTitle = "Error:";

constexpr std::int16_t TrainMode = 1;
constexpr std::int16_t RunMode = 0;

// Rounds the non-negative decimal `digits` x 10^exponent to a whole number, ties to even. Returns
// false when the result does not fit below `limit`.
bool RoundDecimal(std::uint64_t digits, int exponent, std::uint64_t limit, std::uint64_t& result) {
    if (exponent >= 0) {
        std::uint64_t value = digits;
        for (int i = 0; i < exponent; ++i) {
            if (value > limit / 10) return false;
            value *= 10;
        }
        if (value > limit) return false;
        result = value;
        return true;
    }
    // 15 significant digits are below 10^15; dropping 17 or more digits leaves less than half.
    if (exponent < -16) {
        result = 0;
        return true;
    }
    std::uint64_t divisor = 1;
    for (int i = 0; i < -exponent; ++i) divisor *= 10;
    std::uint64_t quotient = digits / divisor;
    const std::uint64_t remainder = digits % divisor;
    const std::uint64_t half = divisor / 2;
    if (remainder > half || (remainder == half && (quotient % 2) == 1)) ++quotient;
    if (quotient > limit) return false;
    result = quotient;
    return true;
}

// A setting as the user writes numbers: the shortest text that reads back as the same double, with
// the locale's decimal separator.
std::string SettingText(double value) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, written.ptr);
    const std::lconv* conventions = std::localeconv();
    const std::string_view point =
        conventions && conventions->decimal_point && *conventions->decimal_point ? conventions->decimal_point : ".";
    if (point != ".") {
        if (const std::size_t at = text.find('.'); at != std::string::npos) text.replace(at, 1, point);
    }
    return text;
}

// The message of an error that cannot be kept as four decimals, with the candidate that gave it.
std::string UnmeasurableErrorText(double mean, const NetworkParameters& candidate) {
    std::string text(TrainingFailedText);
    text += "\nThe network's error cannot be measured: the mean absolute difference between the file's "
            "last column and the network's output is ";
    text += std::isfinite(mean) ? SettingText(mean) + ", more than the largest error that can be kept "
                                                      "(922337203685477.5807)."
                                : std::string("not a finite number.");
    text += "\nLearning Rate: " + SettingText(candidate.LearningRate);
    text += "\nMomentum: " + SettingText(candidate.Momentum);
    text += "\nNeurons: " + std::to_string(candidate.Neurons);
    text += "\nEpochs: " + std::to_string(candidate.Epochs);
    return text;
}

}  // namespace

FourDecimal FourDecimal::FromTenThousandths(std::int64_t count) {
    FourDecimal value;
    value.Count_ = count;
    return value;
}

FourDecimal FourDecimal::FromMean(double mean) {
    if (!std::isfinite(mean)) return {};

    // The mean's text with 15 significant digits, "d.dddddddddddddde[+-]xx", written the same way in
    // every locale.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, mean, std::chars_format::scientific, 14);
    if (written.ec != std::errc()) return {};
    const std::string_view decimal(text, static_cast<std::size_t>(written.ptr - text));

    std::size_t pos = 0;
    const bool negative = decimal[pos] == '-';
    if (negative) ++pos;
    std::uint64_t digits = 0;
    for (; pos < decimal.size() && decimal[pos] != 'e'; ++pos) {
        if (decimal[pos] == '.') continue;
        digits = digits * 10 + static_cast<std::uint64_t>(decimal[pos] - '0');
    }
    int exponent = 0;
    const char* exponentBegin = decimal.data() + pos + 1;
    if (*exponentBegin == '+') ++exponentBegin;
    const auto parsed = std::from_chars(exponentBegin, decimal.data() + decimal.size(), exponent);
    if (parsed.ec != std::errc()) return {};

    // digits x 10^(exponent - 14) in units of 10^-4.
    const std::uint64_t limit = negative
        ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
        : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    if (!RoundDecimal(digits, exponent - 10, limit, magnitude)) return {};
    if (!negative) return FromTenThousandths(static_cast<std::int64_t>(magnitude));
    // Negate in unsigned arithmetic: the magnitude may be 2^63.
    return FromTenThousandths(static_cast<std::int64_t>(~magnitude + 1));
}

double FourDecimal::ToDouble() const {
    if (!Count_) return 0.0;
    // The decimal "<count>e-4" read back gives the double nearest to the four-decimal value; a
    // division would round twice for counts beyond 2^53.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 4, *Count_);
    (void)ec;  // an int64 always fits
    const std::string_view suffix = "e-4";
    end = std::copy(suffix.begin(), suffix.end(), end);
    double value = 0.0;
    std::from_chars(text, end, value);
    return value;
}

void DecodeParameters(const engine::GeneValues& values, NetworkParameters& parameters) {
    using engine::Gene;
    parameters.LearningRate = Gene(values, 1) / 2;
    parameters.Momentum = Gene(values, 2) / 8;
    parameters.Neurons = engine::NearestInt16(Gene(values, 3) + Gene(values, 4));
    parameters.Epochs = engine::NearestInt32(
        (((Gene(values, 5) + Gene(values, 6)) + Gene(values, 7)) + Gene(values, 8)) * 100);
}

CandidateEvaluator::CandidateEvaluator(IWindowServices& window, INetworkLibrary& library,
                                       std::string programFolder)
    : Window_(window), Library_(library), Path_(TrainingFilePath(programFolder)) {}

void CandidateEvaluator::RequestStop() { StopRequested_ = true; }
void CandidateEvaluator::ClearStop() { StopRequested_ = false; }

void CandidateEvaluator::GA_Evaluate(const std::shared_ptr<engine::GeneticAlgorithm>& GA,
                                     const engine::GeneValues& Values) {
    // Held for the whole handler: a search started during the loads may replace the caller's GA.
    const std::shared_ptr<engine::GeneticAlgorithm> held = GA;
    const FourDecimal error = EvaluateCandidate(Values);
    if (held) held->Fitness(error.ToDouble());
}

FourDecimal CandidateEvaluator::EvaluateCandidate(const engine::GeneValues& Values) {
    ThrowIfStopped();
    LoadTrainingData();
    Decode(Values);
    // The settings as decoded: the library may write into them and the next load sets Neurons to C.
    Candidate_ = Parameters_;
    TrainNetwork();
    LoadTrainingData();
    return TestNetwork();
}

void CandidateEvaluator::ThrowIfStopped() const {
    if (StopRequested_) throw SearchAborted("the search was stopped");
}

void CandidateEvaluator::LoadTrainingData() {
    const bool loaded = evaluation::LoadTrainingData(Path_, Table_, Parameters_.Neurons, Window_);
    // The load processes window events, so a stop may have been requested during it.
    ThrowIfStopped();
    if (!loaded) throw SearchAborted("the training data could not be read: " + Path_);
}

std::int16_t CandidateEvaluator::CallLibrary(std::int32_t& epochs, std::int16_t mode, double& learningRate,
                                             double& momentum, std::int16_t neurons) {
    ThrowIfStopped();
    tavro_table table = Table_.View();
    const std::int16_t result = Library_.TRAIN(table, epochs, mode, learningRate, momentum, neurons,
                                               &modTAVRO::CallBackEpoch, &modTAVRO::CallBackRMS);
    Window_.LibraryCallEnded();
    if (result == -1) {
        Window_.ShowMessage(TrainingFailedText, TrainingFailedTitle, MessageIcon::Exclamation);
        throw SearchAborted(mode == TrainMode ? "the network could not be trained"
                                              : "the trained network could not be run");
    }
    return result;
}

void CandidateEvaluator::TrainNetwork() {
    CallLibrary(Parameters_.Epochs, TrainMode, Parameters_.LearningRate, Parameters_.Momentum,
                Parameters_.Neurons);
}

FourDecimal CandidateEvaluator::TestNetwork() {
    std::int32_t epochs = 1;
    double learningRate = 0.001;
    double momentum = 0.001;
    CallLibrary(epochs, RunMode, learningRate, momentum, Parameters_.Neurons);

    const std::int32_t output = Table_.Columns();
    const std::int32_t rows = Table_.Rows();
    double mean = std::numeric_limits<double>::quiet_NaN();  // no table: nothing to compare
    if (output >= 2 && rows >= 1) {
        double sum = 0.0;
        for (std::int32_t row = 1; row <= rows; ++row)
            sum += std::fabs(Table_.At(output - 1, row) - Table_.At(output, row));
        mean = sum / rows;
    }
    const FourDecimal error = FourDecimal::FromMean(mean);
    if (error.IsEmpty()) {
        // An empty error would reach the engine as 0, a perfect score for a network that failed.
        Window_.ShowMessage(UnmeasurableErrorText(mean, Candidate_), TrainingFailedTitle,
                            MessageIcon::Exclamation);
        throw SearchAborted("the network's error cannot be measured");
    }
    return error;
}

}  // namespace kelvorn::evaluation
