// A whole search without a window: the real engine, the real loader and the real library on a small
// shipped table.
//
// The table holds every input twice, with targets 0.05 above and below a smooth line. Any network
// whose output stays within 0.05 of the line errs by exactly 0.05 on average, so an ordinary good fit
// meets the target, while untrained or diverged networks do not.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/Services.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/testing/Clocks.h"
#include "kelvorn/testing/HeadlessSearch.h"
#include "kelvorn/testing/ProgramFolder.h"
#include "kelvorn/testing/RecordingWindow.h"

namespace {

namespace fs = std::filesystem;
namespace modTAVRO = kelvorn::evaluation::modTAVRO;
using kelvorn::engine::EngineServices;
using kelvorn::engine::XoshiroRandomSource;
using kelvorn::evaluation::CandidateEvaluator;
using kelvorn::evaluation::FourDecimal;
using kelvorn::evaluation::TavroLibrary;
using kelvorn::testsupport::CountingClock;
using kelvorn::testsupport::HeadlessSearch;
using kelvorn::testsupport::ProgramFolder;
using kelvorn::testsupport::RecordingWindow;

TEST(HeadlessSearch, RealLibraryReachesTheTargetAndTheSolvedCandidateRepeatsIt) {
    ProgramFolder folder;
    fs::copy_file(fs::path(KELVORN_EVALUATION_DATA) / "TRAIN.TXT", folder.TrainingFile());

    RecordingWindow window;
    modTAVRO::State() = {};
    modTAVRO::AttachWindow(&window);
    CandidateEvaluator evaluator(window, TavroLibrary(), folder.Path());

    XoshiroRandomSource random;  // the default source's stream, independent of earlier tests
    CountingClock clock;
    EngineServices services;
    services.Random = &random;
    services.Clock = &clock;
    HeadlessSearch search(evaluator, services, {.Generations = 20});

    EXPECT_EQ(search.Run(), kelvorn::engine::StopReason::Solved) << search.AbortReason;
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front().Text;
    ASSERT_EQ(search.SolvedCount, 1);
    RecordProperty("generations", search.Generations);
    RecordProperty("evaluations", search.Evaluations);

    // The library called back while it trained.
    EXPECT_FALSE(window.Captions.empty());
    EXPECT_FALSE(window.TrainingChart.Ops.empty());

    // Training is deterministic: the solved settings score the target again.
    EXPECT_EQ(evaluator.EvaluateCandidate(search.SolvedValues), FourDecimal::FromTenThousandths(500));

    modTAVRO::AttachWindow(nullptr);
}

}  // namespace
