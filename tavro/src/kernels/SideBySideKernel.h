#pragma once
// The side-by-side kernel: eight networks of one shape, network k in lane k of every vector, trained
// on the same rows. Each lane repeats the vector kernel's operations for its network in the vector
// kernel's order, so that each network gets the bits it gets trained alone. A network alone waits,
// row after row, on the chain from one row's output to the next row's; eight such chains in the
// lanes of one vector cost about what one does. Compiled with each variant's kernels and, for two
// hidden units a register, once more for AVX-512 (Avx512SideBySide.cpp).
//
// Where the vector kernel keeps a network's hidden units in the lanes of a vector, this kernel keeps
// each unit in a Vec of its own (the eight networks' values of that unit); the vector kernel's sums
// across lanes (the output sum's Dot and SumAll) become the same additions between Vecs. Its padding
// units, whose activations and output weights are +0 and stay so, appear here as zero Vecs in the
// same places of those sums, and nowhere else: they move no real weight.

#include "Arithmetic.h"
#include "Kernel.h"
#include "Shape.h"
#include "SideBySideLayout.h"

namespace tavro::detail::kernels {
namespace {

namespace sidebyside {

// The hidden units one step of the unit loops takes: a Vec holds one, a Wide (AVX-512) two.
#if defined(__AVX512F__)
using Units = Wide;
#else
using Units = Vec;
#endif
template <typename T>
inline constexpr Index UnitsIn = sizeof(T) / sizeof(Vec);

template <typename T>
inline T LoadUnits(const float* p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void StoreUnits(float* p, T v) {
    __builtin_memcpy(p, &v, sizeof v);
}
// A value of every network, for each unit of a T.
template <typename T>
inline T Across(Vec v);
template <>
inline Vec Across<Vec>(Vec v) {
    return v;
}
#if defined(__AVX512F__)
template <>
inline Wide Across<Wide>(Vec v) {
    return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
}
#endif

// The state (SideBySideArgs::State) as SideBySideLayout lays it out: the weights are a Vec each, so
// that two consecutive units' weights are one Wide.
inline constexpr Index MoveOffset = SideBySideLayout::MoveOffset;  // from a weight's Vec to its move's
inline float* WeightOf(float* state, Index entry) { return SideBySideLayout::WeightOf(state, entry); }

// The vector kernel's output sum ((bias + Dot) summed across the lanes by SumAll) for every network:
// slot l of vector v is unit 8v + l; `outputWeights` and `activations` hold a Vec for each of the
// 8 x Vectors units (the padding ones zero), and the lanes of SumAll's exchanges are added in the
// same pairs. The Dot of each slot is written out as Dot<Vectors> computes it, from the loads
// themselves, which keeps the terms in registers.
template <int Vectors>
inline Vec OutputSum(const float* outputWeights, const float* activations, Vec bias) {
    const auto term = [&](int unit) { return Load(outputWeights + unit * Lanes) * Load(activations + unit * Lanes); };
    const auto add = [&](int unit, Vec c) {
        return MulAdd(Load(outputWeights + unit * Lanes), Load(activations + unit * Lanes), c);
    };
    const auto slot = [&](int l) {
        const Vec c = l == 0 ? bias : Splat(0.0f);
        if constexpr (Vectors == 1) {
            return add(l, c);
        } else if constexpr (Vectors == 2) {
            return add(Lanes + l, add(l, c));
        } else if constexpr (Vectors == 3) {
            return add(2 * Lanes + l, add(Lanes + l, add(l, c)));
        } else {
            return add(Lanes + l, add(l, c)) + add(2 * Lanes + l, term(3 * Lanes + l));
        }
    };
    return ((slot(0) + slot(4)) + (slot(2) + slot(6))) + ((slot(1) + slot(5)) + (slot(3) + slot(7)));
}

// vector::OutputStep for every network: each lane's output step, and it times the dot product of
// rows r and r + 1.
inline Vec OutputStep(Vec output, float target, float dot, Vec rate, Vec& stepTimesDot) {
    const Vec slope = NegMulAdd(output, output, output);
    const Vec rateDot = rate * dot;
    stepTimesDot = slope * NegMulAdd(rateDot, output, rateDot * target);
    return slope * NegMulAdd(rate, output, rate * target);
}

// vector::HiddenSum of the units of a T: their summed inputs for `row` in the two running sums.
// `weights` is the units' weight from input 0; the next input's lies `rowFloats` further.
template <typename T>
inline T HiddenSum(const float* weights, Index rowFloats, Index inputs, const float* row) {
    T even = All<T>(0.0f);
    T odd = All<T>(0.0f);
    Index i = 0;
    for (; i + 1 <= inputs; i += 2) {
        even = MulAdd(All<T>(row[i]), LoadUnits<T>(weights + i * rowFloats), even);
        odd = MulAdd(All<T>(row[i + 1]), LoadUnits<T>(weights + (i + 1) * rowFloats), odd);
    }
    if (i <= inputs) even = MulAdd(All<T>(row[i]), LoadUnits<T>(weights + i * rowFloats), even);
    return even + odd;
}

// vector::LookAheadSums of the units of a T: one running sum over the inputs of `next`.
template <typename T>
inline T LookAheadSum(const float* weights, Index rowFloats, Index inputs, const float* next, Vec momentum) {
    T sum = All<T>(0.0f);
    for (Index i = 0; i <= inputs; ++i) {
        const float* weight = weights + i * rowFloats;
        const T ahead = MulAdd(Across<T>(momentum), LoadUnits<T>(weight + MoveOffset), LoadUnits<T>(weight));
        sum = MulAdd(All<T>(next[i]), ahead, sum);
    }
    return sum;
}

// vector::MoveBlock of `Count` steps of units from `unit`: their input weights moved by their
// gradient steps g(r) = step(r) q(r) (`step` and `gradientsPerStep`) times the inputs of `row` plus
// momentum times their previous moves; with `next`, each unit's look-ahead sum of `next` from the
// moved weights and moves, in the two running sums.
template <int Count, typename T>
inline void MoveUnits(float* hiddenWeights, Index rowFloats, Index inputs, Index unit, const float* row,
                      const float* next, const float* gradientsPerStep, Vec step, Vec momentum, float* lookAhead) {
    constexpr Index Step = UnitsIn<T>;
    const T across = Across<T>(momentum);
    float* weights[Count];  // each step's units' weights from input 0
    T gradient[Count];
    for (int u = 0; u < Count; ++u) {
        weights[u] = WeightOf(hiddenWeights, unit + u * Step);
        gradient[u] = Across<T>(step) * LoadUnits<T>(gradientsPerStep + (unit + u * Step) * Lanes);
    }
    const auto move = [&](Index i, T input, int u) {
        float* weight = weights[u] + i * rowFloats;
        const T change = MulAdd(gradient[u], input, across * LoadUnits<T>(weight + MoveOffset));
        const T moved = LoadUnits<T>(weight) + change;
        StoreUnits(weight + MoveOffset, change);
        StoreUnits(weight, moved);
        return MulAdd(across, change, moved);
    };
    if (next == nullptr) {
        for (Index i = 0; i <= inputs; ++i) {
            const T input = All<T>(row[i]);
            for (int u = 0; u < Count; ++u) move(i, input, u);
        }
        return;
    }
    T even[Count];
    T odd[Count];
    for (int u = 0; u < Count; ++u) even[u] = odd[u] = All<T>(0.0f);
    Index i = 0;
    for (; i + 1 <= inputs; i += 2) {
        const T input = All<T>(row[i]);
        const T nextInput = All<T>(next[i]);
        const T input1 = All<T>(row[i + 1]);
        const T nextInput1 = All<T>(next[i + 1]);
        for (int u = 0; u < Count; ++u) {
            even[u] = MulAdd(nextInput, move(i, input, u), even[u]);
            odd[u] = MulAdd(nextInput1, move(i + 1, input1, u), odd[u]);
        }
    }
    if (i <= inputs) {
        const T input = All<T>(row[i]);
        const T nextInput = All<T>(next[i]);
        for (int u = 0; u < Count; ++u) even[u] = MulAdd(nextInput, move(i, input, u), even[u]);
    }
    for (int u = 0; u < Count; ++u) StoreUnits(lookAhead + (unit + u * Step) * Lanes, even[u] + odd[u]);
}

// The blocks of hidden units MoveHidden moves, two steps of units each (the last one step where the
// count is odd), for `units` units.
template <typename T>
inline constexpr Index MoveBlocks(Index units) {
    return (units + 2 * UnitsIn<T> - 1) / (2 * UnitsIn<T>);
}

// MoveUnits of block `block` of MoveHidden's blocks.
template <typename T>
inline void MoveBlock(float* hiddenWeights, Index rowFloats, Index inputs, Index units, Index block, const float* row,
                      const float* next, const float* gradientsPerStep, Vec step, Vec momentum, float* lookAhead) {
    constexpr Index Step = UnitsIn<T>;
    const Index j = block * 2 * Step;
    if (j + 2 * Step <= units) {
        MoveUnits<2, T>(hiddenWeights, rowFloats, inputs, j, row, next, gradientsPerStep, step, momentum, lookAhead);
    } else {
        MoveUnits<1, T>(hiddenWeights, rowFloats, inputs, j, row, next, gradientsPerStep, step, momentum, lookAhead);
    }
}

// MoveUnits over the first `units` hidden units (a multiple of the units a T holds).
template <typename T>
inline void MoveHidden(float* hiddenWeights, Index rowFloats, Index inputs, Index units, const float* row,
                       const float* next, const float* gradientsPerStep, Vec step, Vec momentum, float* lookAhead) {
    for (Index block = 0; block < MoveBlocks<T>(units); ++block)
        MoveBlock<T>(hiddenWeights, rowFloats, inputs, units, block, row, next, gradientsPerStep, step, momentum,
                     lookAhead);
}

// Row r's move of the output weights and bias by its output step, with the moved output weights
// written to `outputWeight`, a Vec for each unit as in the scratch. Always inlined, so that the epoch compiles as with the loop
// written in place.
template <typename T>
[[gnu::always_inline]] inline void MoveOutput(float* outputWeights, float* outputBias, Index units, Vec step, Vec momentum,
                       const float* activations, float* outputWeight) {
    constexpr Index Step = UnitsIn<T>;
    const T stepAcross = Across<T>(step);
    const T momentumAcross = Across<T>(momentum);
    for (Index j = 0; j < units; j += Step) {
        float* weight = WeightOf(outputWeights, j);
        const T move = MulAdd(stepAcross, LoadUnits<T>(activations + j * Lanes),
                              momentumAcross * LoadUnits<T>(weight + MoveOffset));
        const T moved = LoadUnits<T>(weight) + move;
        StoreUnits(weight + MoveOffset, move);
        StoreUnits(weight, moved);
        StoreUnits(outputWeight + j * Lanes, moved);
    }
    const Vec biasMove = MulAdd(momentum, Load(outputBias + MoveOffset), step);
    Store(outputBias + MoveOffset, biasMove);
    Store(outputBias, Load(outputBias) + biasMove);
}

// vector::TrainEpochSmall<Vectors> for every network, the units T at a time. With two units to a T
// and an odd count, the unit after the last is computed too: its activation is set back to +0 each
// time, which keeps its output weight +0 as a padding unit's, and no real unit reads anything else
// of it.
template <int Vectors, typename T>
void TrainEpochSmall(const SideBySideArgs& args) {
    constexpr Index Step = UnitsIn<T>;
    const Shape& shape = args.Shape;
    const Index inputs = shape.Inputs;
    const Index hidden = shape.Hidden;
    const Index units = (hidden + Step - 1) / Step * Step;  // the units the loops compute
    const Index stride = inputs + 2;
    const Index rows = args.Rows;
    const Vec rate = Load(args.Rates);
    const Vec momentum = Load(args.Momenta);
    // The layout refuses more hidden units than the four vectors of TrainEpochSmall<4> hold.
    const WeightLayout layout = SideBySideLayout::EntriesOf(shape);
    const Index rowFloats = SideBySideLayout::RowFloats(layout);
    float* hiddenWeights = WeightOf(args.State, static_cast<Index>(layout.HiddenWeights));
    float* outputWeights = WeightOf(args.State, static_cast<Index>(layout.OutputWeights));
    float* outputBias = WeightOf(args.State, static_cast<Index>(layout.OutputBias));
    // The scratch (SideBySideLayout's ScratchFloats), a Vec for each unit.
    float* activations = args.Scratch;                      // 8 x Vectors units, the padding ones +0
    float* outputWeight = activations + Vectors * Lanes * Lanes;  // likewise
    float* gradientPerStep = outputWeight + Vectors * Lanes * Lanes;  // q(r)
    float* nextGradientPerStep = gradientPerStep + Vectors * Lanes * Lanes;  // q(r + 1)
    float* lookAhead = nextGradientPerStep + Vectors * Lanes * Lanes;  // P(r + 1)
    float* nextLookAhead = lookAhead + Vectors * Lanes * Lanes;  // P(r + 2)
    const auto unitAt = [](float* block, Index j) { return block + j * Lanes; };
    const auto clearPadding = [&] {
        if (units > hidden) Store(unitAt(activations, hidden), Splat(0.0f));
    };
    if (rows <= 0) return;

    const float* first = args.Samples;
    for (Index j = 0; j < units; j += Step) {
        StoreUnits(unitAt(activations, j), Sigmoid(HiddenSum<T>(WeightOf(hiddenWeights, j), rowFloats, inputs, first)));
    }
    clearPadding();
    for (Index j = 0; j < units; j += Step) {
        const T h = LoadUnits<T>(unitAt(activations, j));
        const T w = LoadUnits<T>(WeightOf(outputWeights, j));
        StoreUnits(unitAt(outputWeight, j), w);
        StoreUnits(unitAt(gradientPerStep, j), w * (h * (1.0f - h)));
        if (rows > 1) {
            StoreUnits(unitAt(lookAhead, j),
                       LookAheadSum<T>(WeightOf(hiddenWeights, j), rowFloats, inputs, first + stride, momentum));
        }
    }
    Vec stepTimesDot;
    Vec step = OutputStep(Sigmoid(OutputSum<Vectors>(outputWeight, activations, Load(outputBias))), first[inputs + 1],
                          rows > 1 ? args.NextDots[0] : 0.0f, rate, stepTimesDot);

    // Row r + 1's output waits on its activations and they on row r's output, while row r's weight
    // moves, most of the work, wait on nothing after it: the output's sum is taken first, its
    // sigmoid and steps after the first `ahead` blocks of moves, so that the chain to the next row
    // runs beside the moves rather than before them. Each value is computed as in any other order.
    const Index blocks = MoveBlocks<T>(units);
    const Index ahead = blocks / 2;
    for (Index r = 0; r < rows; ++r) {
        const float* row = args.Samples + r * stride;
        MoveOutput<T>(outputWeights, outputBias, units, step, momentum, activations, outputWeight);
        const float* afterNext = r + 2 < rows ? row + 2 * stride : nullptr;
        // Row r's gradient steps are taken in the moves from its step and q(r), which the steps of row
        // r + 1 leave as they are.
        const Vec rowStep = step;
        const auto moveBlock = [&](Index block) {
            MoveBlock<T>(hiddenWeights, rowFloats, inputs, units, block, row, afterNext, gradientPerStep, rowStep,
                         momentum, nextLookAhead);
        };
        if (r + 1 < rows) {
            const T stepTimesDotAcross = Across<T>(stepTimesDot);
            for (Index j = 0; j < units; j += Step) {
                StoreUnits(unitAt(activations, j),
                           Sigmoid(MulAdd(LoadUnits<T>(unitAt(gradientPerStep, j)), stepTimesDotAcross,
                                          LoadUnits<T>(unitAt(lookAhead, j)))));
            }
            clearPadding();
            const Vec sum = OutputSum<Vectors>(outputWeight, activations, Load(outputBias));
            Index block = 0;
            for (; block < ahead; ++block) moveBlock(block);
            const Vec output = Sigmoid(sum);
            for (Index j = 0; j < units; j += Step) {
                const T h = LoadUnits<T>(unitAt(activations, j));
                StoreUnits(unitAt(nextGradientPerStep, j), LoadUnits<T>(unitAt(outputWeight, j)) * (h * (1.0f - h)));
            }
            step = OutputStep(output, row[stride + inputs + 1], r + 2 < rows ? args.NextDots[r + 1] : 0.0f, rate,
                              stepTimesDot);
            for (; block < blocks; ++block) moveBlock(block);
        } else {
            MoveHidden<T>(hiddenWeights, rowFloats, inputs, units, row, afterNext, gradientPerStep, rowStep, momentum,
                          nextLookAhead);
        }
        float* const p = lookAhead;
        lookAhead = nextLookAhead;
        nextLookAhead = p;
        float* const q = gradientPerStep;
        gradientPerStep = nextGradientPerStep;
        nextGradientPerStep = q;
    }
}

// vector::TrainEpochDirect for every network: the inputs feed the output unit, the bias after them.
void TrainEpochDirect(const SideBySideArgs& args) {
    const Index inputs = args.Shape.Inputs;
    const Index stride = inputs + 2;
    const Vec rate = Load(args.Rates);
    const Vec momentum = Load(args.Momenta);
    for (Index r = 0; r < args.Rows; ++r) {
        const float* row = args.Samples + r * stride;
        Vec sum = Load(WeightOf(args.State, inputs));
        for (Index i = 0; i < inputs; ++i) sum += Load(WeightOf(args.State, i)) * row[i];
        const Vec output = Sigmoid(sum);
        const Vec error = output - row[inputs + 1];
        const Vec step = -rate * (error * output * (1.0f - output));
        for (Index i = 0; i <= inputs; ++i) {
            float* weight = WeightOf(args.State, i);
            const Vec move = MulAdd(step, Splat(row[i]), momentum * Load(weight + MoveOffset));
            Store(weight + MoveOffset, move);
            Store(weight, Load(weight) + move);
        }
    }
}

[[maybe_unused]] void TrainEpoch(const SideBySideArgs& args) {
    switch (args.Shape.PaddedHidden / Lanes) {
    case 0:
        return TrainEpochDirect(args);
    case 1:
        return TrainEpochSmall<1, Units>(args);
    case 2:
        return TrainEpochSmall<2, Units>(args);
    case 3:
        return TrainEpochSmall<3, Units>(args);
    default:
        static_assert(SideBySideHidden == 4 * Lanes);
        return TrainEpochSmall<4, Units>(args);
    }
}

}  // namespace sidebyside

}  // namespace
}  // namespace tavro::detail::kernels
