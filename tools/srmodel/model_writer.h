// Writes the network as a TensorFlow Lite flatbuffer (schema 3, float32).
#ifndef SRMODEL_MODEL_WRITER_H_
#define SRMODEL_MODEL_WRITER_H_

#include <cstdint>
#include <vector>

#include "net.h"

namespace srmodel {

// Input "low" [1, 64 + 2 halo, 64 + 2 halo, 1] with the height and width marked resizable,
// output "residual" [1, 64 s, 64 s, 1].
std::vector<uint8_t> WriteModel(const Net& net);

}  // namespace srmodel

#endif
