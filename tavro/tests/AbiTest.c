/* The exported functions called from plain C through the shared library. Exits 0 when all hold. */
#include <math.h>
#include <stdio.h>

#include "tavro/tavro.h"

static int failures = 0;
static int rmsCalls = 0;
static int epochCalls = 0;

#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

static int16_t OnRms(double rms) {
    ++rmsCalls;
    CHECK(rms >= 0.0 && rms <= 1.0);
    return 0;
}

static int16_t OnEpoch(int32_t epoch) {
    ++epochCalls;
    CHECK(epoch == epochCalls);
    CHECK(rmsCalls == epochCalls);
    return -1;
}

static int16_t StopAtFifth(int32_t epoch) {
    if (epoch == 5) STOPPROCESSING();
    return -1;
}

int main(void) {
    /* XOR: two inputs, the target and the spare output column. */
    double elements[] = {0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0};
    tavro_table table = {elements, 4, 4};
    int32_t epochs = 3000;
    int16_t train = 1;
    int16_t run = 0;
    double rate = 0.7;
    double momentum = 0.5;
    int16_t neurons = 4;

    CHECK(TRAIN(&table, &epochs, &run, &rate, &momentum, &neurons, NULL, NULL) == TAVRO_FAILURE);
    CHECK(TRAIN(NULL, &epochs, &train, &rate, &momentum, &neurons, NULL, NULL) == TAVRO_FAILURE);

    CHECK(TRAIN(&table, &epochs, &train, &rate, &momentum, &neurons, OnEpoch, OnRms) == TAVRO_OK);
    CHECK(epochCalls == 3000 && rmsCalls == 3000);
    CHECK(TRAIN(&table, &epochs, &run, &rate, &momentum, &neurons, NULL, NULL) == TAVRO_OK);
    for (int row = 0; row < 4; ++row) {
        const double target = elements[row * 4 + 2];
        const double output = elements[row * 4 + 3];
        CHECK(fabs(output - target) < 0.1);
    }

    epochCalls = 0;
    rmsCalls = 0;
    CHECK(TRAIN(&table, &epochs, &train, &rate, &momentum, &neurons, StopAtFifth, OnRms) == TAVRO_OK);
    CHECK(rmsCalls == 5);
    CHECK(STOPPROCESSING() == TAVRO_OK);

    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
