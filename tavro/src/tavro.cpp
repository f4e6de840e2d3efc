// The exported C functions: thin calls into the library state, which catches everything.
#include "tavro/tavro.h"

#include "network.h"

extern "C" {

TAVRO_API int16_t TRAIN(tavro_table* table, int32_t* epochs, int16_t* mode, double* learningRate,
                        double* momentum, int16_t* neurons, tavro_epoch_callback epochCallback,
                        tavro_rms_callback rmsCallback) {
    return tavro::detail::TheLibrary().Call(table, epochs, mode, learningRate, momentum, neurons,
                                            epochCallback, rmsCallback);
}

TAVRO_API int16_t STOPPROCESSING(void) {
    tavro::detail::TheLibrary().RequestStop();
    return TAVRO_OK;
}

}  // extern "C"
