// Decoding gene values into the network settings.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/testing/DecodingCases.h"

namespace {

using kelvorn::evaluation::DecodeParameters;
using kelvorn::evaluation::NetworkParameters;

// Decodes eight gene values per case into network settings and compares them exactly with a shared
// case table, then checks that sums with no valid integer form are refused with an exception.
TEST(DecodeParameters, MapsGenesToSettings) {
    for (const kelvorn::testsupport::DecodingCase& c : kelvorn::testsupport::DecodingCases) {
        SCOPED_TRACE(c.Name);
        NetworkParameters p{9, 9, 9, 9};  // every member is overwritten
        DecodeParameters(c.Genes, p);
        EXPECT_EQ(p.LearningRate, c.LearningRate);
        EXPECT_EQ(p.Momentum, c.Momentum);
        EXPECT_EQ(p.Neurons, c.Neurons);
        EXPECT_EQ(p.Epochs, c.Epochs);
    }
}

TEST(DecodeParameters, OutOfRangeSumThrowsInsteadOfWrapping) {
    NetworkParameters p;
    // Genes three and four add up to the 16-bit neuron count, so 40000 exceeds 32767.
    EXPECT_THROW(DecodeParameters({0, 0, 40000, 0, 0, 0, 0, 0}, p), std::range_error);
    EXPECT_THROW(DecodeParameters({0, 0, 0, 0, std::nan(""), 0, 0, 0}, p), std::range_error);
}

}  // namespace
