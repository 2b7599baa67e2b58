// The embedded heading model (a .tflite flatbuffer), generated at build time from
// yawcore/model/heading_gru.tflite.
#ifndef YAWCORE_MODEL_DATA_H
#define YAWCORE_MODEL_DATA_H

#include <cstddef>

extern const unsigned char yawcore_model_data[];
extern const size_t yawcore_model_size;

#endif
