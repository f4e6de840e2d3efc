#pragma once
// A random source that replays a fixed list of draws and records its reseeds (GoogleTest only).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kelvorn/engine/Services.h"

namespace kelvorn::testsupport {

// Running out fails the test and throws, so a run that draws more than its script stops at once;
// Unused() lets a test check at a checkpoint that nothing was left over.
class ScriptedRandomSource final : public engine::IRandomSource {
public:
    struct ReseedCall {
        std::int32_t Seed;
        std::size_t DrawsBefore;  // draws handed out before the reseed
    };

    explicit ScriptedRandomSource(std::vector<float> draws = {}) { Append(std::move(draws)); }
    void Append(std::vector<float> draws) { Draws_.insert(Draws_.end(), draws.begin(), draws.end()); }
    void Append(std::size_t count, float draw) { Draws_.insert(Draws_.end(), count, draw); }

    float Next() override {
        if (Draws_.empty()) {
            ADD_FAILURE() << "the script ran out: draw " << Taken + 1 << " was asked for";
            throw std::logic_error("scripted random source exhausted");
        }
        const float r = Draws_.front();
        Draws_.pop_front();
        ++Taken;
        return r;
    }
    void Reseed(std::int32_t n) override { Reseeds.push_back({n, Taken}); }

    std::size_t Unused() const { return Draws_.size(); }
    std::size_t Taken = 0;
    std::vector<ReseedCall> Reseeds;

private:
    std::deque<float> Draws_;
};

}  // namespace kelvorn::testsupport
