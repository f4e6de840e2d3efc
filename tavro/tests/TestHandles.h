/*
 * Ties the library's trainers and scaled tables to unique_ptrs whose deleters call the matching
 * free function. Scale makes the scaled table that CreateOn builds trainers on. Both check with
 * EXPECT_EQ, since gtest's ASSERT macros need a void function, so after a failure the caller can
 * hold a null handle while the test runs on.
 */
#pragma once
// Owning handles of the library's tests, and making them with the checks every test wants.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "TestTable.h"
#include "tavro/tavro.h"

namespace tavro::tests {

struct TrainerFree {
    void operator()(tavro_trainer* trainer) const { tavro_trainer_free(trainer); }
};
using TrainerPtr = std::unique_ptr<tavro_trainer, TrainerFree>;

struct ScaledFree {
    void operator()(tavro_scaled_table* table) const { tavro_scaled_table_free(table); }
};
using ScaledPtr = std::unique_ptr<tavro_scaled_table, ScaledFree>;

inline ScaledPtr Scale(Table& table) {
    tavro_scaled_table* scaled = nullptr;
    EXPECT_EQ(tavro_table_scale(table.View(), &scaled), TAVRO_OK);
    return ScaledPtr(scaled);
}

inline TrainerPtr CreateOn(const tavro_scaled_table* table, std::int16_t neurons, double rate, double momentum) {
    tavro_trainer* trainer = nullptr;
    EXPECT_EQ(tavro_trainer_create_on(table, neurons, rate, momentum, &trainer), TAVRO_OK);
    return TrainerPtr(trainer);
}

}  // namespace tavro::tests
