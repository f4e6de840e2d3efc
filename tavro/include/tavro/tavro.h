#ifndef TAVRO_TAVRO_H
#define TAVRO_TAVRO_H
/* tavro: a small neural-network trainer with a C interface.
 *
 * One hidden layer of sigmoid units and one sigmoid output unit, all with biases, trained online by
 * backpropagation with momentum on a table of doubles. Inputs and target are scaled to [0, 1] by
 * their minimum and maximum (a constant column maps to 0); the scaling is kept with the network.
 * The network computes in single precision (its weights are floats); the error sums are doubles.
 * The trained network is kept inside the library for the rest of the process, for the run calls
 * that follow. Training is deterministic: the same table and settings give bit-identical results
 * on a given machine with a given build.
 *
 * TRAIN and STOPPROCESSING share one program-wide state (the kept network) and are for one thread:
 * all calls, and the callbacks they make, happen on the thread that calls TRAIN. A callback may call
 * STOPPROCESSING; a TRAIN call made from inside a callback fails. They are a thin layer over the
 * handle interface below, which has no program-wide state and is re-entrant: TRAIN in mode 1 gives
 * the network that a new trainer trained for the same epochs gives.
 * No exception leaves any function. */

#include <stdint.h>

/* TAVRO_API marks the exported functions: exported where the library itself is compiled (with
 * TAVRO_BUILDING defined), imported where a program uses it. */
#if defined(_WIN32)
#if defined(TAVRO_BUILDING)
#define TAVRO_API __declspec(dllexport)
#else
#define TAVRO_API __declspec(dllimport)
#endif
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
 *         for *epochs epochs, numbered 1 to *epochs (0: the initial network is kept; every count up
 *         to INT32_MAX runs in full unless stopped), with *learningRate and *momentum on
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

/* ---- Handle interface ------------------------------------------------------------------------
 * The same trainer without program-wide state. A tavro_scaled_table holds a table's scaling and its
 * rows scaled once, read-only from then on. A tavro_trainer holds one network, a scaled table (its
 * own, or one shared with other trainers), the momentum state and the number of epochs trained so
 * far. Training on a trainer continues from the state it reached, exactly as if one call had trained
 * all the epochs: N epochs in one call and N epochs in several calls give the same bits, and so do a
 * trainer on a table of its own and one on a shared table.
 * Different trainers may be used on different threads at once, on one scaled table or on several;
 * one trainer must not be used by two threads at once, except for tavro_trainer_stop, which any
 * thread may call at any time. No function keeps a pointer to the caller's table. No exception
 * leaves any function. */

typedef struct tavro_scaled_table tavro_scaled_table;
typedef struct tavro_trainer tavro_trainer;

/* Scales the table (the same checks and scaling as TRAIN in mode 1): on success *out receives the
 * scaled table, to be freed with tavro_scaled_table_free. It holds 4 x (columns + 1) bytes a row and
 * keeps no pointer to the caller's table. Returns TAVRO_FAILURE, writing nothing, for a null
 * pointer, a table TRAIN would refuse, or when memory runs out. */
TAVRO_API int16_t tavro_table_scale(const tavro_table* table, tavro_scaled_table** out);

/* Frees the caller's hold on a scaled table; null is allowed. Trainers created on it keep it alive
 * until the last of them is freed, so it may be freed while they live. */
TAVRO_API void tavro_scaled_table_free(tavro_scaled_table* table);

/* What decides the last bits of every result on this machine with this build: the kernel the
 * library trains and runs with, "avx2-fma" or "generic", or in a build that trains with the scalar
 * kernel "scalar-avx2-fma" or "scalar-generic". The same library version with the same name gives
 * the same bits. A static string. */
TAVRO_API const char* tavro_kernel_name(void);

/* Called after each epoch with the user pointer and the epoch number, counted from 1 over the
 * trainer's whole life (never past INT32_MAX); returning 0 stops the training. */
typedef int16_t (*tavro_epoch_fn)(void* user, int32_t epoch);
/* Called after each epoch, before the epoch callback, with that epoch's RMS error (scaled units). */
typedef int16_t (*tavro_rms_fn)(void* user, double rms);

/* Creates a trainer for the table (the same checks and scaling as TRAIN in mode 1) with `neurons`
 * hidden units (0: the inputs feed the output directly), the learning rate and the momentum, holding
 * the initial network (0 epochs trained). On success *out receives the trainer, to be freed with
 * tavro_trainer_free. Returns TAVRO_FAILURE, writing nothing, for a null pointer, a table TRAIN
 * would refuse, negative neurons, a non-finite rate or momentum, or when memory runs out. */
TAVRO_API int16_t tavro_trainer_create(const tavro_table* table, int16_t neurons, double learningRate,
                                       double momentum, tavro_trainer** out);

/* Creates a trainer on a scaled table, as tavro_trainer_create does on the table that was scaled,
 * with the same bits; it keeps no rows of its own. Returns TAVRO_FAILURE, writing nothing, for a
 * null pointer, negative neurons, a non-finite rate or momentum, or when memory runs out. */
TAVRO_API int16_t tavro_trainer_create_on(const tavro_scaled_table* table, int16_t neurons, double learningRate,
                                          double momentum, tavro_trainer** out);

/* Creates a trainer holding the network of saved weights and scaling, for tavro_trainer_outputs and
 * tavro_trainer_run: `count` weights in the order of tavro_trainer_weights for `inputs` inputs and
 * `hidden` hidden units, and inputs + 1 column scalings (minimums[c], maximums[c]), the last the
 * target's, as tavro_trainer_scaling gives them. Each weight is rounded to the nearest float, as the
 * network computes in floats: the weights tavro_trainer_weights wrote come back exactly, and the
 * outputs are the bits of the trained network. The trainer has no rows, so it trains no epochs
 * (tavro_trainer_train fails) and its epoch count stays 0. Returns TAVRO_FAILURE, writing nothing,
 * for a null pointer, negative inputs or hidden, a count other than the network's weight count, a
 * weight that is not finite as a float (NaN, infinite or beyond about 3.4e38), a minimum or maximum
 * that is not finite, a minimum above its maximum, or when memory runs out. */
TAVRO_API int16_t tavro_network_create(int32_t inputs, int32_t hidden, const double* weights, int32_t count,
                                       const double* minimums, const double* maximums, tavro_trainer** out);

/* Frees a trainer; null is allowed. */
TAVRO_API void tavro_trainer_free(tavro_trainer* trainer);

/* Trains up to `epochs` more epochs (0: nothing), calling rms then epoch callback after each (either
 * may be null; `user` is passed to both). A 0 from the epoch callback, a tavro_trainer_stop request
 * or a weight that stops being finite ends the call early; a trainer whose weights stopped being
 * finite keeps the last finite epoch's network and trains no further. The epoch count stops at
 * INT32_MAX: the epochs that would pass it are not trained. If epochsDone is not null it receives
 * the trainer's epoch count afterwards. Returns TAVRO_FAILURE for a null trainer, negative epochs,
 * a trainer made by tavro_network_create or a call from inside one of this trainer's callbacks
 * (both change nothing), or an exception from a callback (the epochs completed before it are kept).
 * A trainer must not be freed from inside its own callbacks. */
TAVRO_API int16_t tavro_trainer_train(tavro_trainer* trainer, int32_t epochs, tavro_epoch_fn epochCallback,
                                      tavro_rms_fn rmsCallback, void* user, int32_t* epochsDone);

/* Trains each of `count` trainers up to `epochs` more epochs (0: nothing), and each ends with the
 * bits that tavro_trainer_train would give it for the same epochs: weights, momentum state, epoch
 * count and divergence (a trainer whose weights stop being finite keeps its last finite epoch and
 * trains no further while the others go on; the epoch count stops at INT32_MAX). Trainers created
 * on one scaled table with one hidden count of at most 32 train side by side, up to 8 at once (8
 * networks of a few hidden units in about the time of one, of 30 in about that of three or four);
 * the others train one epoch at a time in turn. After each epoch in which any of them trained,
 * `callback` (may be null) gets `user` and the number of epochs this call has trained, from 1; a 0
 * from it ends the training of all of them. A trainer's stop request
 * (tavro_trainer_stop) ends its own training after its current epoch; the requests are cleared when
 * the call starts. The trainers' own callbacks are not called. Returns TAVRO_FAILURE, training
 * nothing, for a null array or trainer, a negative count or epochs, a trainer given twice, one made
 * by tavro_network_create or one in a call already (from inside a callback); and for an exception
 * from the callback, with the epochs completed before it kept, or when memory runs out. No trainer
 * may be freed from inside the callback. */
TAVRO_API int16_t tavro_trainers_train(tavro_trainer* const* trainers, int32_t count, int32_t epochs,
                                       tavro_epoch_fn callback, void* user);

/* Asks a training under way on this trainer to stop after its current epoch; the request is cleared
 * when the next tavro_trainer_train call starts. Safe from any thread. Returns TAVRO_OK (or
 * TAVRO_FAILURE for null). */
TAVRO_API int16_t tavro_trainer_stop(tavro_trainer* trainer);

/* Epochs trained so far, and whether training ended because a weight stopped being finite (1) or
 * not (0); 0 for null. */
TAVRO_API int32_t tavro_trainer_epochs(const tavro_trainer* trainer);
TAVRO_API int16_t tavro_trainer_diverged(const tavro_trainer* trainer);

/* Runs the trainer's network over every row of the table and writes its outputs, in the target's
 * units, into the last column, exactly as TRAIN in mode 0 after TRAIN in mode 1 with the same
 * epochs. Same failures as TRAIN in mode 0. */
TAVRO_API int16_t tavro_trainer_run(const tavro_trainer* trainer, tavro_table* table);

/* Writes to outputs[0 .. rows->rows - 1] the network's output for each row of `rows`, in the
 * target's units: the bits tavro_trainer_run writes into the last column. A row's inputs are its
 * first `inputs` elements (see tavro_trainer_shape), scaled with the trainer's scaling; further
 * columns (a target, an output column) are not read, and the table is only read. Returns
 * TAVRO_FAILURE, writing nothing, for a null pointer, no elements, fewer than 1 row, no columns or
 * fewer than the inputs, or a non-finite input; and, with `outputs` partly written, for an input so
 * far out of range that an output is not a number. */
TAVRO_API int16_t tavro_trainer_outputs(const tavro_trainer* trainer, const tavro_table* rows, double* outputs);

/* The network's sizes: inputs, hidden units (0: none) and the number of weights that
 * tavro_trainer_weights writes. TAVRO_FAILURE for a null pointer. */
TAVRO_API int16_t tavro_trainer_shape(const tavro_trainer* trainer, int32_t* inputs, int32_t* hidden,
                                      int32_t* weightCount);

/* Copies the weights, without padding, into `weights` (room for `count`, at least weightCount;
 * otherwise TAVRO_FAILURE, writing nothing):
 * hidden > 0: for each hidden unit j = 1 .. hidden, its weights from inputs 1 .. inputs then its bias;
 *             then the output unit's weights from hidden units 1 .. hidden, then its bias;
 * hidden = 0: the output unit's weights from inputs 1 .. inputs, then its bias. */
TAVRO_API int16_t tavro_trainer_weights(const tavro_trainer* trainer, double* weights, int32_t count);

/* The scaling of column `column` (1 .. inputs + 1; inputs + 1 is the target): value maps to
 * (value - minimum) / (maximum - minimum), a constant column to 0. TAVRO_FAILURE for another column
 * or a null pointer. */
TAVRO_API int16_t tavro_trainer_scaling(const tavro_trainer* trainer, int32_t column, double* minimum,
                                        double* maximum);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_TAVRO_H */
