// Writes the heading GRU as a standard .tflite flatbuffer: subgraphs "main", "tfl.while_cond"
// and "tfl.while_body" (a WHILE loop over the ten steps, as the MLIR converter lowers a Keras GRU).
#ifndef YAWMODEL_MODEL_WRITER_H_
#define YAWMODEL_MODEL_WRITER_H_

#include <cstdint>
#include <vector>

#include "gru.h"

namespace yawmodel {

std::vector<uint8_t> WriteModel(const GruParams<float>& params);

}  // namespace yawmodel

#endif
