#pragma once
// The scalar kernel: online backpropagation with momentum as the algorithm reads, one row and one
// unit at a time, in floats, with the vector kernel's sigmoid and multiply-adds. It is the reference
// the vector kernel is tested against, and a build can train with it for debugging.

#include <cstddef>

#include "Arithmetic.h"
#include "Kernel.h"
#include "Shape.h"
#include "WeightLayout.h"

namespace tavro::detail::kernels {
namespace {

namespace scalar {

using Size = std::size_t;

// The weight from input i (i == inputs: the bias) to hidden unit j.
inline Size HiddenWeight(const WeightLayout& layout, Size i, Size j) {
    return layout.HiddenWeights + i * layout.RowWidth + j;
}

// Forward pass: each hidden unit's activation from the row's inputs (the last of which is 1.0, the
// bias input), then the output from the activations and the output bias. Without hidden units the
// inputs feed the output unit directly.
float Forward(const Shape& shape, const float* weights, const float* row, float* activations) {
    const WeightLayout& layout = shape.Layout;
    const auto inputs = static_cast<Size>(shape.Inputs);
    const auto hidden = static_cast<Size>(shape.Hidden);
    for (Size j = 0; j < hidden; ++j) {
        float sum = 0.0f;
        for (Size i = 0; i <= inputs; ++i) sum = MulAdd(weights[HiddenWeight(layout, i, j)], row[i], sum);
        activations[j] = Sigmoid(sum);
    }
    // The output unit's products are rounded before they are added, as the vector kernel adds them
    // for a network without hidden units: the two then agree bit for bit on such networks.
    const float* feed = hidden == 0 ? row : activations;
    const Size feeding = hidden == 0 ? inputs : hidden;
    float sum = weights[layout.OutputBias];
    for (Size j = 0; j < feeding; ++j) sum += weights[layout.OutputWeights + j] * feed[j];
    return Sigmoid(sum);
}

[[maybe_unused]] double TrainEpoch(const EpochArgs& args) {
    const Shape& shape = args.Shape;
    const WeightLayout& layout = shape.Layout;
    const auto inputs = static_cast<Size>(shape.Inputs);
    const auto hidden = static_cast<Size>(shape.Hidden);
    float* weights = args.Weights;
    float* moves = args.Moves;
    float* activations = args.Scratch;
    float* gradients = activations + hidden;
    // Each weight moves by the step of the unit it feeds times its input, plus momentum times its
    // previous move.
    const auto move = [&](Size weight, float step, float input) {
        const float change = MulAdd(step, input, args.Momentum * moves[weight]);
        moves[weight] = change;
        weights[weight] += change;
    };
    double sse = 0.0;
    for (Size r = 0; r < static_cast<Size>(args.Rows); ++r) {
        const float* row = args.Samples + r * (inputs + 2);
        const float output = Forward(shape, weights, row, activations);

        // The output step: -rate * dE/d(output sum) for E = error^2 / 2.
        const float error = output - row[inputs + 1];
        sse = MulAdd(static_cast<double>(error), static_cast<double>(error), sse);
        const float step = -args.Rate * (error * output * (1.0f - output));

        // The hidden units' steps, passed back through the output weights before they move.
        for (Size j = 0; j < hidden; ++j) {
            const float h = activations[j];
            gradients[j] = step * weights[layout.OutputWeights + j] * (h * (1.0f - h));
        }

        // The moves: the output unit's weights from what fed it and its bias, then each hidden
        // unit's weights from the inputs and its bias.
        const float* feed = hidden == 0 ? row : activations;
        const Size feeding = hidden == 0 ? inputs : hidden;
        for (Size j = 0; j < feeding; ++j) move(layout.OutputWeights + j, step, feed[j]);
        move(layout.OutputBias, step, 1.0f);
        for (Size j = 0; j < hidden; ++j) {
            for (Size i = 0; i <= inputs; ++i) move(HiddenWeight(layout, i, j), gradients[j], row[i]);
        }
    }
    return sse;
}

[[maybe_unused]] float Output(const Shape& shape, const float* weights, const float* row, float* scratch) {
    return Forward(shape, weights, row, scratch);
}

[[maybe_unused]] float SigmoidOf(float x) { return Sigmoid(x); }

}  // namespace scalar

}  // namespace
}  // namespace tavro::detail::kernels
