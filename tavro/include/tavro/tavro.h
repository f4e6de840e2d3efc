#ifndef TAVRO_TAVRO_H
#define TAVRO_TAVRO_H
/* tavro: a small neural-network trainer with a C interface.
 *
 * One hidden layer of sigmoid units and one sigmoid output unit, all with biases, trained online by
 * backpropagation with momentum on a table of doubles. Inputs and target are scaled to [0, 1] by
 * their minimum and maximum (a constant column maps to 0); the scaling is kept with the network.
 * The trained network is kept inside the library for the rest of the process, for the run calls
 * that follow. Training is deterministic: the same table and settings give bit-identical results
 * on a given machine with a given build.
 *
 * The library is for one thread: all calls, and the callbacks it makes, happen on the thread that
 * calls TRAIN. A callback may call STOPPROCESSING; a TRAIN call made from inside a callback fails.
 * No exception leaves any function. */

#include <stdint.h>

#if defined(_WIN32)
#define TAVRO_API __declspec(dllexport)
#else
#define TAVRO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of every function. */
enum { TAVRO_OK = 0, TAVRO_FAILURE = -1 };

/* A table of `columns` x `rows` doubles; element (column c, row r), both counted from 1, is at
 * elements[(r - 1) * columns + (c - 1)]. The last column is the output column: columns 1 .. columns-2
 * are the inputs, column columns-1 is the target. */
typedef struct tavro_table {
    double* elements;
    int32_t columns;
    int32_t rows;
} tavro_table;

/* Called after each epoch with the epoch number, counted from 1; returning 0 stops the training. */
typedef int16_t (*tavro_epoch_callback)(int32_t epoch);
/* Called after each epoch, before the epoch callback, with that epoch's RMS error (scaled units). */
typedef int16_t (*tavro_rms_callback)(double rms);

/* mode 1: trains a network of *neurons hidden units (0: the inputs feed the output unit directly)
 *         for *epochs epochs (0: the initial network is kept) with *learningRate and *momentum on
 *         the table, and keeps it. After each epoch it calls rmsCallback with the epoch's RMS error
 *         in scaled units, then epochCallback with the epoch number; a 0 from epochCallback or a
 *         STOPPROCESSING request ends the training, which keeps the network trained so far. If a
 *         weight stops being finite the training ends and keeps the last finite epoch's network.
 * mode 0: runs the kept network over every row and writes its output, in the target's units, into
 *         the last column; *epochs, *learningRate, *momentum, *neurons and the callbacks are not used.
 * Callbacks may be null; every pointer argument must not be. The last column is never read.
 * Returns TAVRO_FAILURE, changing nothing, for a null pointer, fewer than 1 row or 2 columns, a
 * non-finite element in a column it reads, negative epochs or neurons, a mode other than 0 or 1, a
 * non-finite rate or momentum, in mode 0 when no network is kept or the input count differs from
 * the kept network's (or an input so far out of range that the output is not a number), and when
 * memory runs out. Otherwise TAVRO_OK. */
TAVRO_API int16_t TRAIN(tavro_table* table, int32_t* epochs, int16_t* mode, double* learningRate,
                        double* momentum, int16_t* neurons, tavro_epoch_callback epochCallback,
                        tavro_rms_callback rmsCallback);

/* Asks a training under way to stop after its current epoch; each training starts with no request
 * pending. Returns TAVRO_OK. */
TAVRO_API int16_t STOPPROCESSING(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_TAVRO_H */
