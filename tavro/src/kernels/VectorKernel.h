#pragma once
// The vector kernel: eight hidden units to a vector, and each row's output step overlapping the
// previous row's weight moves (the look-ahead derived at TrainEpochHidden).

#include "Arithmetic.h"
#include "Kernel.h"
#include "Shape.h"

namespace tavro::detail::kernels {
namespace {

namespace vector {

// The sigmoid of one float, computed in a vector register as the hidden units' are.
inline float SigmoidOne(float x) { return Sigmoid(Splat(x))[0]; }

inline float Sum(Vec v) {
    const Half s = __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
    const Half t = s + __builtin_shufflevector(s, s, 2, 3, 0, 1);
    return t[0] + t[1];
}

// The sum of the lanes in every lane, by exchanging halves, then pairs, then neighbours.
inline Vec SumAll(Vec v) {
    v += __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    return v + __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
}

// The hidden units' activations for one vector of units from their summed inputs; units past the
// real ones (padding in the last vector) give 0.
inline Vec Activation(Vec sums, Index unit, Index hidden) {
    const Vec activations = Sigmoid(sums);
    if (unit + Lanes <= hidden) return activations;
    const Vec units = Vec{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<float>(unit);
    return units < static_cast<float>(hidden) ? activations : Splat(0.0f);
}

// The summed inputs of hidden units `unit` .. `unit` + 7 for `row` (row[inputs] is 1.0, the bias
// input), in two running sums so that they do not wait on each other.
inline Vec HiddenSum(const float* __restrict hiddenWeights, Index width, Index inputs, const float* __restrict row,
                     Index unit) {
    Vec even = Splat(0.0f);
    Vec odd = Splat(0.0f);
    Index i = 0;
    for (; i + 1 <= inputs; i += 2) {
        even = MulAdd(Splat(row[i]), Load(hiddenWeights + i * width + unit), even);
        odd = MulAdd(Splat(row[i + 1]), Load(hiddenWeights + (i + 1) * width + unit), odd);
    }
    if (i <= inputs) even = MulAdd(Splat(row[i]), Load(hiddenWeights + i * width + unit), even);
    return even + odd;
}

// The look-ahead sums of the row after row r from the weights and moves before row r's update:
// sum_i next_i (w_i + momentum move_i) for `Vectors` vectors of units from `unit` (see the identity at
// TrainEpochHidden).
template <int Vectors>
inline void LookAheadSums(const float* __restrict hiddenWeights, const float* __restrict hiddenMoves, Index width,
                          Index inputs, Index unit, const float* __restrict next, Vec momentum,
                          float* __restrict lookAhead) {
    for (int v = 0; v < Vectors; ++v) {
        const Index at = unit + v * Lanes;
        Vec sum = Splat(0.0f);
        for (Index i = 0; i <= inputs; ++i) {
            const Vec ahead = MulAdd(momentum, Load(hiddenMoves + i * width + at), Load(hiddenWeights + i * width + at));
            sum = MulAdd(Splat(next[i]), ahead, sum);
        }
        Store(lookAhead + at, sum);
    }
}

inline float ForwardHidden(const Shape& shape, const float* __restrict weights, const float* __restrict row) {
    const Index inputs = shape.Inputs;
    const Index width = shape.PaddedHidden;
    const float* __restrict outputWeights = weights + shape.Layout.OutputWeights;
    Vec sum = Splat(0.0f);
    for (Index j = 0; j < width; j += Lanes) {
        const Vec activations = Activation(HiddenSum(weights, width, inputs, row, j), j, shape.Hidden);
        sum = MulAdd(Load(outputWeights + j), activations, sum);
    }
    return SigmoidOne(weights[shape.Layout.OutputBias] + Sum(sum));
}

// Each product is rounded before it is added, as in the sums the library gave before its
// multiply-adds were written out (the compiler had vectorised the products of this loop).
inline float ForwardDirect(const Shape& shape, const float* __restrict weights, const float* __restrict row) {
    const float* __restrict outputWeights = weights + shape.Layout.OutputWeights;
    float sum = weights[shape.Layout.OutputBias];
    for (Index i = 0; i < shape.Inputs; ++i) sum += outputWeights[i] * row[i];
    return SigmoidOne(sum);
}

// Moves the input-to-hidden weights of the `Vectors` vectors of units from `unit` by their gradient
// steps times the inputs of `row` plus momentum times their previous moves. Where `next` is not null
// it also writes to `lookAhead` the look-ahead sums of row `next` from the moved weights and moves.
template <int Vectors>
inline void MoveBlock(float* __restrict hiddenWeights, float* __restrict hiddenMoves, Index width, Index inputs,
                      Index unit, const float* __restrict row, const float* __restrict next, const Vec* gradient,
                      float* __restrict lookAhead, Vec momentum) {
    // The inputs are read once per row of weights: the stores below could alias them.
    if (next == nullptr) {
        for (Index i = 0; i <= inputs; ++i) {
            const Vec input = Splat(row[i]);
            for (int v = 0; v < Vectors; ++v) {
                float* weight = hiddenWeights + i * width + unit + v * Lanes;
                float* previous = hiddenMoves + i * width + unit + v * Lanes;
                const Vec move = MulAdd(gradient[v], input, momentum * Load(previous));
                Store(previous, move);
                Store(weight, Load(weight) + move);
            }
        }
        return;
    }
    Vec even[Vectors];
    Vec odd[Vectors];
    for (int v = 0; v < Vectors; ++v) even[v] = odd[v] = Splat(0.0f);
    const auto step = [&](Index i, Vec* sums) {
        const Vec input = Splat(row[i]);
        const Vec nextInput = Splat(next[i]);
        for (int v = 0; v < Vectors; ++v) {
            float* weight = hiddenWeights + i * width + unit + v * Lanes;
            float* previous = hiddenMoves + i * width + unit + v * Lanes;
            const Vec move = MulAdd(gradient[v], input, momentum * Load(previous));
            const Vec moved = Load(weight) + move;
            Store(previous, move);
            Store(weight, moved);
            sums[v] = MulAdd(nextInput, MulAdd(momentum, move, moved), sums[v]);
        }
    };
    Index i = 0;
    for (; i + 1 <= inputs; i += 2) {
        step(i, even);
        step(i + 1, odd);
    }
    if (i <= inputs) step(i, even);
    for (int v = 0; v < Vectors; ++v) Store(lookAhead + unit + v * Lanes, even[v] + odd[v]);
}

template <int Vectors>
inline void MoveBlockFrom(float* hiddenWeights, float* hiddenMoves, Index width, Index inputs, Index unit,
                          const float* row, const float* next, const float* gradients, float* lookAhead,
                          Vec momentum) {
    Vec gradient[Vectors];
    for (int v = 0; v < Vectors; ++v) gradient[v] = Load(gradients + unit + v * Lanes);
    MoveBlock<Vectors>(hiddenWeights, hiddenMoves, width, inputs, unit, row, next, gradient, lookAhead, momentum);
}

void MoveHidden(float* hiddenWeights, float* hiddenMoves, Index width, Index inputs, const float* row,
                const float* next, const float* gradients, float* lookAhead, Vec momentum) {
    Index j = 0;
    for (; j + 4 * Lanes <= width; j += 4 * Lanes) {
        MoveBlockFrom<4>(hiddenWeights, hiddenMoves, width, inputs, j, row, next, gradients, lookAhead, momentum);
    }
    switch ((width - j) / Lanes) {
    case 3:
        MoveBlockFrom<3>(hiddenWeights, hiddenMoves, width, inputs, j, row, next, gradients, lookAhead, momentum);
        break;
    case 2:
        MoveBlockFrom<2>(hiddenWeights, hiddenMoves, width, inputs, j, row, next, gradients, lookAhead, momentum);
        break;
    case 1:
        MoveBlockFrom<1>(hiddenWeights, hiddenMoves, width, inputs, j, row, next, gradients, lookAhead, momentum);
        break;
    default:
        break;
    }
}

// A row's output step, step = -rate * dE/d(output sum) for E = error^2 / 2; adds the squared error
// to `sse`.
inline float OutputStepOf(float output, float target, float rate, double& sse) {
    const float error = output - target;
    sse = MulAdd(static_cast<double>(error), static_cast<double>(error), sse);
    return -rate * (error * output * (1.0f - output));
}

// A row's output step (OutputStepOf), and from it each hidden unit's step, written to `stepOfUnit`,
// through the output weights as they were before the row's move.
inline float BackPropagate(float output, float target, float rate, const float* __restrict activations,
                           const float* __restrict outputWeights, Index width, float* __restrict stepOfUnit,
                           double& sse) {
    const float step = OutputStepOf(output, target, rate, sse);
    for (Index j = 0; j < width; j += Lanes) {
        const Vec h = Load(activations + j);
        Store(stepOfUnit + j, step * Load(outputWeights + j) * (h * (1.0f - h)));
    }
    return step;
}

// Online training for any number of hidden units, resting on this identity. Row r (inputs x(r),
// x_n(r) = 1 for the biases) moves each input-to-hidden weight as
//     move'_ij = g_j(r) x_i(r) + momentum move_ij,        w'_ij = w_ij + move'_ij,
// with g_j(r) unit j's gradient step, known only once row r's output is. Row r + 1's summed input of
// unit j is therefore
//     a_j(r + 1) = sum_i x_i(r + 1) w'_ij
//                = sum_i x_i(r + 1) (w_ij + momentum move_ij)  +  g_j(r) sum_i x_i(r + 1) x_i(r)
//                = P_j(r + 1) + g_j(r) d(r):
// the look-ahead sum P_j(r + 1) needs only the weights and moves from before row r's update, and
// the dot product d(r) of the two rows only the samples (NextDots). So P(r + 1) is summed while row
// r - 1's weights are moved (MoveBlock), and from row r's gradient steps to row r + 1's activations
// there is one multiply-add per unit; row r's own weight moves run beside row r + 1's output. In
// exact arithmetic this is the plain update; in floats the sums are rounded in another order, so
// the weights differ from the scalar kernel's in the last bits.
double TrainEpochHidden(const EpochArgs& args) {
    const Shape& shape = args.Shape;
    const Index inputs = shape.Inputs;
    const Index width = shape.PaddedHidden;
    const Index stride = inputs + 2;
    const Index rows = args.Rows;
    const float rate = args.Rate;
    const Vec momentum = Splat(args.Momentum);
    float* __restrict hiddenWeights = args.Weights + shape.Layout.HiddenWeights;
    float* __restrict hiddenMoves = args.Moves + shape.Layout.HiddenWeights;
    float* __restrict outputWeights = args.Weights + shape.Layout.OutputWeights;
    float* __restrict outputMoves = args.Moves + shape.Layout.OutputWeights;
    float* __restrict outputBias = args.Weights + shape.Layout.OutputBias;
    float* __restrict outputBiasMove = args.Moves + shape.Layout.OutputBias;
    float* __restrict activations = args.Scratch;
    float* gradients = activations + width;  // row r's gradient steps g(r)
    float* nextGradients = gradients + width;
    float* lookAhead = nextGradients + width;  // P(r + 1)
    float* nextLookAhead = lookAhead + width;  // P(r + 2)
    if (rows <= 0) return 0.0;

    const float* first = args.Samples;
    const float* second = rows > 1 ? first + stride : nullptr;
    Vec sum = Splat(0.0f);
    for (Index j = 0; j < width; j += Lanes) {
        const Vec h = Activation(HiddenSum(hiddenWeights, width, inputs, first, j), j, shape.Hidden);
        Store(activations + j, h);
        sum = MulAdd(Load(outputWeights + j), h, sum);
    }
    for (Index j = 0; second != nullptr && j < width; j += Lanes) {
        LookAheadSums<1>(hiddenWeights, hiddenMoves, width, inputs, j, second, momentum, lookAhead);
    }
    double sse = 0.0;
    float step = BackPropagate(SigmoidOne(*outputBias + Sum(sum)), first[inputs + 1], rate, activations, outputWeights,
                               width, gradients, sse);

    for (Index r = 0; r < rows; ++r) {
        const float* __restrict row = args.Samples + r * stride;
        const bool more = r + 1 < rows;
        // Row r's move of the output weights, then, from its gradient steps, row r + 1's
        // activations, output and gradient steps.
        const float nextDot = more ? args.NextDots[r] : 0.0f;
        sum = Splat(0.0f);
        for (Index j = 0; j < width; j += Lanes) {
            const Vec move = MulAdd(Splat(step), Load(activations + j), momentum * Load(outputMoves + j));
            const Vec moved = Load(outputWeights + j) + move;
            Store(outputMoves + j, move);
            Store(outputWeights + j, moved);
            if (!more) continue;
            const Vec h = Activation(MulAdd(Load(gradients + j), Splat(nextDot), Load(lookAhead + j)), j, shape.Hidden);
            Store(activations + j, h);
            sum = MulAdd(moved, h, sum);
        }
        const float biasMove = MulAdd(momentum[0], *outputBiasMove, step);
        *outputBiasMove = biasMove;
        *outputBias += biasMove;
        if (more) {
            step = BackPropagate(SigmoidOne(*outputBias + Sum(sum)), row[stride + inputs + 1], rate, activations,
                                 outputWeights, width, nextGradients, sse);
        }

        const float* afterNext = r + 2 < rows ? row + 2 * stride : nullptr;
        MoveHidden(hiddenWeights, hiddenMoves, width, inputs, row, afterNext, gradients, nextLookAhead, momentum);
        float* const g = gradients;
        gradients = nextGradients;
        nextGradients = g;
        float* const p = lookAhead;
        lookAhead = nextLookAhead;
        nextLookAhead = p;
    }
    return sse;
}

// Row r's output step -rate * dE/d(output sum) for E = error^2 / 2, in every lane, and it times the
// dot product d(r) of rows r and r + 1, both as rate * (target - output) times output * (1 - output);
// adds the squared error to `sse`.
inline Vec OutputStep(Vec output, float target, float dot, float rate, double& sse, Vec& stepTimesDot) {
    const float error = output[0] - target;
    sse = MulAdd(static_cast<double>(error), static_cast<double>(error), sse);
    const Vec slope = NegMulAdd(output, output, output);
    const float rateDot = rate * dot;
    stepTimesDot = slope * NegMulAdd(Splat(rateDot), output, Splat(rateDot * target));
    return slope * NegMulAdd(Splat(rate), output, Splat(rate * target));
}

// TrainEpochHidden for up to 4 vectors of hidden units (32), the activations and output weights held
// in registers from one row to the next. With g_j(r) = step(r) q_j(r), where step(r) is row r's
// output step and q_j(r) unit j's output weight times the slope of its activation, the identity at
// TrainEpochHidden reads a_j(r + 1) = P_j(r + 1) + q_j(r) (step(r) d(r)); step(r) d(r) comes from
// row r's output as directly as step(r) does, so from one row's output to the next only the two
// sigmoids and a few sums and products lie in between. Scalars on that path are kept in every lane
// of a vector.
template <int Vectors>
double TrainEpochSmall(const EpochArgs& args) {
    const Shape& shape = args.Shape;
    const Index inputs = shape.Inputs;
    constexpr Index width = Vectors * Lanes;
    const Index stride = inputs + 2;
    const Index rows = args.Rows;
    const Vec momentum = Splat(args.Momentum);
    float* __restrict hiddenWeights = args.Weights + shape.Layout.HiddenWeights;
    float* __restrict hiddenMoves = args.Moves + shape.Layout.HiddenWeights;
    float* __restrict outputWeights = args.Weights + shape.Layout.OutputWeights;
    float* __restrict outputMoves = args.Moves + shape.Layout.OutputWeights;
    float* __restrict outputBias = args.Weights + shape.Layout.OutputBias;
    float* __restrict outputBiasMove = args.Moves + shape.Layout.OutputBias;
    float* lookAhead = args.Scratch;       // P(r + 1)
    float* nextLookAhead = lookAhead + width;  // P(r + 2)
    if (rows <= 0) return 0.0;

    const float* first = args.Samples;
    // Keeps the real units of the last vector and sets the padding ones to 0.
    const VecInt lastMask = Vec{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<float>((Vectors - 1) * Lanes) <
                            static_cast<float>(shape.Hidden);
    Vec activations[Vectors];
    Vec gradientPerStep[Vectors];  // q(r)
    Vec outputWeight[Vectors];
    for (int v = 0; v < Vectors; ++v) {
        const Vec h = Activation(HiddenSum(hiddenWeights, width, inputs, first, v * Lanes), v * Lanes, shape.Hidden);
        activations[v] = h;
        outputWeight[v] = Load(outputWeights + v * Lanes);
        gradientPerStep[v] = outputWeight[v] * (h * (1.0f - h));
    }
    if (rows > 1) LookAheadSums<Vectors>(hiddenWeights, hiddenMoves, width, inputs, 0, first + stride, momentum, lookAhead);
    double sse = 0.0;
    Vec stepTimesDot;
    Vec step = OutputStep(Sigmoid(SumAll(Dot<Vectors>(outputWeight, activations, Vec{*outputBias}))),
                          first[inputs + 1], rows > 1 ? args.NextDots[0] : 0.0f, args.Rate, sse, stepTimesDot);

    for (Index r = 0; r < rows; ++r) {
        const float* __restrict row = args.Samples + r * stride;
        Vec gradient[Vectors];
        for (int v = 0; v < Vectors; ++v) {
            gradient[v] = step * gradientPerStep[v];
            const Vec move = MulAdd(step, activations[v], momentum * Load(outputMoves + v * Lanes));
            outputWeight[v] = Load(outputWeights + v * Lanes) + move;
            Store(outputMoves + v * Lanes, move);
            Store(outputWeights + v * Lanes, outputWeight[v]);
        }
        const float biasMove = MulAdd(momentum[0], *outputBiasMove, step[0]);
        *outputBiasMove = biasMove;
        *outputBias += biasMove;
        const float* afterNext = r + 2 < rows ? row + 2 * stride : nullptr;
        const auto moveHidden = [&] {
            MoveBlock<Vectors>(hiddenWeights, hiddenMoves, width, inputs, 0, row, afterNext, gradient, nextLookAhead, momentum);
        };
        if (r + 1 < rows) {
            for (int v = 0; v < Vectors; ++v) {
                activations[v] = Sigmoid(MulAdd(gradientPerStep[v], stepTimesDot, Load(lookAhead + v * Lanes)));
            }
            activations[Vectors - 1] = reinterpret_cast<Vec>(reinterpret_cast<VecInt>(activations[Vectors - 1]) & lastMask);
            // Row r's weight moves go where they run while the output of row r + 1 waits: measured
            // fastest just before the output's sigmoid, and for one vector of units just after it.
            const Vec sum = SumAll(Dot<Vectors>(outputWeight, activations, Vec{*outputBias}));
            if constexpr (Vectors > 1) moveHidden();
            const Vec output = Sigmoid(sum);
            if constexpr (Vectors == 1) moveHidden();
            for (int v = 0; v < Vectors; ++v) {
                gradientPerStep[v] = outputWeight[v] * (activations[v] * (1.0f - activations[v]));
            }
            step = OutputStep(output, row[stride + inputs + 1], r + 2 < rows ? args.NextDots[r + 1] : 0.0f, args.Rate, sse,
                              stepTimesDot);
        } else {
            moveHidden();
        }
        float* const p = lookAhead;
        lookAhead = nextLookAhead;
        nextLookAhead = p;
    }
    return sse;
}

double TrainEpochDirect(const EpochArgs& args) {
    const Shape& shape = args.Shape;
    const Index inputs = shape.Inputs;
    const Index stride = inputs + 2;
    // The bias follows the weights from the inputs, as the 1.0 follows the inputs in each row.
    float* __restrict weights = args.Weights + shape.Layout.OutputWeights;
    float* __restrict moves = args.Moves + shape.Layout.OutputWeights;
    double sse = 0.0;
    for (Index r = 0; r < args.Rows; ++r) {
        const float* __restrict row = args.Samples + r * stride;
        const float output = ForwardDirect(shape, args.Weights, row);
        const float step = OutputStepOf(output, row[inputs + 1], args.Rate, sse);
        for (Index i = 0; i <= inputs; ++i) {
            const float move = MulAdd(step, row[i], args.Momentum * moves[i]);
            moves[i] = move;
            weights[i] += move;
        }
    }
    return sse;
}

[[maybe_unused]] double TrainEpoch(const EpochArgs& args) {
    switch (args.Shape.PaddedHidden / Lanes) {
    case 0:
        return TrainEpochDirect(args);
    case 1:
        return TrainEpochSmall<1>(args);
    case 2:
        return TrainEpochSmall<2>(args);
    case 3:
        return TrainEpochSmall<3>(args);
    case 4:
        return TrainEpochSmall<4>(args);
    default:
        return TrainEpochHidden(args);
    }
}

[[maybe_unused]] float Output(const Shape& shape, const float* weights, const float* row, float*) {
    return shape.Hidden == 0 ? ForwardDirect(shape, weights, row) : ForwardHidden(shape, weights, row);
}

[[maybe_unused]] float SigmoidOf(float x) { return SigmoidOne(x); }

}  // namespace vector

}  // namespace
}  // namespace tavro::detail::kernels
