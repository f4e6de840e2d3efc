#ifndef TAVRO_TAVRO_H
#define TAVRO_TAVRO_H
/* tavro: a small neural-network trainer with a C interface.
 *
 * One hidden layer of sigmoid units and one sigmoid output unit, trained online by backpropagation
 * with momentum on a table of doubles. The trained network is kept inside the library for the
 * process, for the run call that follows. The library is for one thread: all calls, and the
 * callbacks it makes, happen on the thread that calls TRAIN. No exception leaves any function. */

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

/* mode 1: trains a network of *neurons hidden units for *epochs epochs with *learningRate and
 *         *momentum on the table, and keeps it; mode 0: runs the kept network over every row and
 *         writes its output into the last column (*neurons and the callbacks are not used).
 * Callbacks may be null. Returns TAVRO_OK or TAVRO_FAILURE. */
TAVRO_API int16_t TRAIN(tavro_table* table, int32_t* epochs, int16_t* mode, double* learningRate,
                        double* momentum, int16_t* neurons, tavro_epoch_callback epochCallback,
                        tavro_rms_callback rmsCallback);

/* Asks a training under way to stop after its current epoch. Returns TAVRO_OK. */
TAVRO_API int16_t STOPPROCESSING(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_TAVRO_H */
