/* The exported functions called from plain C through the shared library. Exits 0 when all hold. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tavro/tavro.h"

static int failures = 0;
static int rmsCalls = 0;
static int epochCalls = 0;

/* Counts a failure and carries on, so one run reports them all. The condition is evaluated once,
   which lets the calls under test stand inside it. */
#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

static int16_t OnRms(double rms) {
    ++rmsCalls;
    /* The error is in scaled units, where output and target both lie in [0, 1], so it cannot
       exceed 1. */
    CHECK(rms >= 0.0 && rms <= 1.0);
    return 0;
}

static int16_t OnEpoch(int32_t epoch) {
    ++epochCalls;
    /* Epochs are numbered from 1, without gaps. */
    CHECK(epoch == epochCalls);
    /* Holds only if the RMS callback runs before the epoch callback in each epoch. */
    CHECK(rmsCalls == epochCalls);
    return -1;
}

/* Asks for the stop from inside the training, on the thread that runs it. */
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

    /* Has to come before any successful training: a run must fail while there is no network to
       run. */
    CHECK(TRAIN(&table, &epochs, &run, &rate, &momentum, &neurons, NULL, NULL) == TAVRO_FAILURE);
    CHECK(TRAIN(NULL, &epochs, &train, &rate, &momentum, &neurons, NULL, NULL) == TAVRO_FAILURE);

    CHECK(TRAIN(&table, &epochs, &train, &rate, &momentum, &neurons, OnEpoch, OnRms) == TAVRO_OK);
    /* Neither OnRms returning 0 nor OnEpoch returning -1 ends the training early. */
    CHECK(epochCalls == 3000 && rmsCalls == 3000);
    /* Uses the network that the call above left in the library and fills the fourth column. */
    CHECK(TRAIN(&table, &epochs, &run, &rate, &momentum, &neurons, NULL, NULL) == TAVRO_OK);
    for (int row = 0; row < 4; ++row) {
        const double target = elements[row * 4 + 2];
        const double output = elements[row * 4 + 3];
        CHECK(fabs(output - target) < 0.1);
    }

    /* OnRms is used again below, so its count must start from 0. */
    epochCalls = 0;
    rmsCalls = 0;
    CHECK(TRAIN(&table, &epochs, &train, &rate, &momentum, &neurons, StopAtFifth, OnRms) == TAVRO_OK);
    /* The stop takes effect at the end of the epoch that asked for it; a sixth never reports. */
    CHECK(rmsCalls == 5);
    /* With no training in progress the request is still accepted. */
    CHECK(STOPPROCESSING() == TAVRO_OK);

    /* The handle interface: trainers on a shared scaled table, their outputs, a network made from
     * their weights and scaling, and the kernel's name. */
    {
        tavro_scaled_table* scaled = NULL;
        tavro_trainer* trainer = NULL;
        tavro_trainer* copy = NULL;
        /* The two arrays start with different values, so the comparison below cannot pass if
           neither is written. */
        double outputs[4] = {-1, -1, -1, -1};
        double again[4] = {-2, -2, -2, -2};
        double weights[32];
        double minimums[3];
        double maximums[3];
        int32_t inputs = 0, hidden = 0, count = 0, column;
        const char* kernel = tavro_kernel_name();

        CHECK(tavro_table_scale(&table, &scaled) == TAVRO_OK && scaled != NULL);
        CHECK(tavro_trainer_create_on(scaled, 4, 0.7, 0.5, &trainer) == TAVRO_OK && trainer != NULL);
        tavro_scaled_table_free(scaled); /* the trainer keeps it */
        CHECK(tavro_trainer_train(trainer, 3000, NULL, NULL, NULL, NULL) == TAVRO_OK);
        CHECK(tavro_trainer_outputs(trainer, &table, outputs) == TAVRO_OK);
        CHECK(tavro_trainer_run(trainer, &table) == TAVRO_OK);
        /* Exact equality is meant: both ways of running the network must give the same doubles. */
        for (int row = 0; row < 4; ++row) CHECK(outputs[row] == elements[row * 4 + 3]);

        CHECK(tavro_trainer_shape(trainer, &inputs, &hidden, &count) == TAVRO_OK);
        /* The 17 weights are 3 for each of the 4 hidden units and 5 for the output unit, biases
           included. */
        CHECK(inputs == 2 && hidden == 4 && count == 17);
        CHECK(tavro_trainer_weights(trainer, weights, 32) == TAVRO_OK);
        /* Columns 1 and 2 are the inputs and 3 is the target, the order tavro_network_create
           expects. */
        for (column = 1; column <= 3; ++column) {
            CHECK(tavro_trainer_scaling(trainer, column, &minimums[column - 1], &maximums[column - 1]) == TAVRO_OK);
        }
        CHECK(tavro_network_create(inputs, hidden, weights, count, minimums, maximums, &copy) == TAVRO_OK);
        /* One weight too few must be refused. The failed call leaves copy alone, so it still holds
           the network made above. */
        CHECK(tavro_network_create(inputs, hidden, weights, count - 1, minimums, maximums, &copy) == TAVRO_FAILURE);
        CHECK(tavro_trainer_outputs(copy, &table, again) == TAVRO_OK);
        /* Compares the bytes: weights and scaling must survive the trip through the interface
           without any rounding. */
        CHECK(memcmp(outputs, again, sizeof outputs) == 0);
        /* A network made from weights has no rows to learn from, so training it fails. */
        CHECK(tavro_trainer_train(copy, 1, NULL, NULL, NULL, NULL) == TAVRO_FAILURE);
        tavro_trainer_free(copy);
        tavro_trainer_free(trainer);

        CHECK(kernel != NULL && (strcmp(kernel, "avx2-fma") == 0 || strcmp(kernel, "generic") == 0 ||
                                 strcmp(kernel, "scalar-avx2-fma") == 0 || strcmp(kernel, "scalar-generic") == 0));
    }

    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    /* The exit code is 1 however many checks failed. */
    return failures == 0 ? 0 : 1;
}
