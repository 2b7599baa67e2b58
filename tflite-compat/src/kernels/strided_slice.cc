// STRIDED_SLICE: begin/end/strides (1-D int32) with begin, end and shrink-axis masks; ellipsis and new-axis masks are
// refused.
#include <algorithm>
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// start, step and count are indexed by input axis, but out_dims by output axis. An axis removed by
// the shrink mask has a count of 1 and no entry in out_dims, so out_rank can be smaller than the
// input's rank.
struct Bounds {
  int start[kMaxRank];
  int64_t step[kMaxRank];
  int count[kMaxRank];
  int out_dims[kMaxRank];
  int out_rank;
};

// Turns the index vectors and masks into a start, step and count per input axis. Prepare must
// already have limited the rank and checked the vector lengths, as the entries are read here by
// index. Missing options mean that no mask is set.
TfLiteStatus ComputeBounds(OpContext& context, Bounds* bounds) {
  const StridedSliceOptions* options = Options<StridedSliceOptions>(context, BuiltinOptions_StridedSliceOptions);
  const int begin_mask = options ? options->begin_mask() : 0;
  const int end_mask = options ? options->end_mask() : 0;
  const int shrink_mask = options ? options->shrink_axis_mask() : 0;
  const TfLiteTensor* in = context.input(0);
  const int rank = in->dims->size;
  const int given = context.input(1)->dims->data[0];
  const int32_t* b = context.input(1)->data.i32;
  const int32_t* e = context.input(2)->data.i32;
  const int32_t* s = context.input(3)->data.i32;
  bounds->out_rank = 0;
  for (int k = 0; k < rank; ++k) {
    const int dim = in->dims->data[k];
    if (k >= given) {  // axes past the given entries are taken whole
      bounds->start[k] = 0;
      bounds->step[k] = 1;
      bounds->count[k] = dim;
      bounds->out_dims[bounds->out_rank++] = dim;
      continue;
    }
    const int stride = s[k];
    if (stride == 0) return context.Error("stride of axis %d is 0", k);
    const bool shrink = (shrink_mask >> k) & 1;
    int64_t start, stop;
    // A shrunk axis takes the single element at begin and ignores end, the begin mask and the
    // stride's value, though a stride of 0 has already been refused. Its index is not clamped:
    // outside the axis it is an error.
    if (shrink) {
      start = b[k] < 0 ? int64_t{b[k]} + dim : b[k];
      if (start < 0 || start >= dim) return context.Error("index %d out of range for axis %d of size %d", b[k], k, dim);
      bounds->start[k] = static_cast<int>(start);
      bounds->step[k] = 1;
      bounds->count[k] = 1;
      continue;
    }
    // These are the limits for start and stop. Going backwards they shift down by one, so that -1
    // can stand for the place just before element 0.
    const int64_t lo = stride > 0 ? 0 : -1, hi = stride > 0 ? dim : dim - 1;
    if ((begin_mask >> k) & 1) {
      start = stride > 0 ? 0 : dim - 1;
    } else {
      start = b[k] < 0 ? int64_t{b[k]} + dim : b[k];
      start = std::min(hi, std::max(lo, start));
    }
    if ((end_mask >> k) & 1) {
      // The -1 is set directly and does not pass through the wrap for negative ends, which would
      // turn it into the last element.
      stop = stride > 0 ? dim : -1;
    } else {
      stop = e[k] < 0 ? int64_t{e[k]} + dim : e[k];
      stop = std::min(hi, std::max(lo, stop));
    }
    const int64_t span = stop - start;
    // Division rounded up, for either sign. From 1 to 8 by 3 gives (7 + 2) / 3 = 3, the elements
    // 1, 4, 7; from 9 to -1 by -4 gives -13 / -4 = 3, the elements 9, 5, 1.
    int64_t count = stride > 0 ? (span + stride - 1) / stride : (span + stride + 1) / stride;
    // A stop that lies behind start in the stride's direction gives an empty axis, not an error:
    // from 5 to 2 by 1 yields -3 here.
    if (count < 0) count = 0;
    // Clamping can leave the start of an empty axis at dim or -1, so it is reset to keep base from
    // being computed from an index outside the axis.
    bounds->start[k] = count > 0 ? static_cast<int>(start) : 0;
    bounds->step[k] = stride;
    bounds->count[k] = static_cast<int>(count);
    bounds->out_dims[bounds->out_rank++] = static_cast<int>(count);
  }
  return kTfLiteOk;
}

TfLiteStatus ComputeShape(OpContext& context) {
  Bounds bounds;
  if (ComputeBounds(context, &bounds) != kTfLiteOk) return kTfLiteError;
  return context.ResizeOutput(0, bounds.out_dims, bounds.out_rank);
}

TfLiteStatus Prepare(OpContext& context) {
  if (CheckCounts(context, 4, 4, 1) != kTfLiteOk || CheckPresent(context, 0, 4) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  if (!IsDataType(in->type) || context.output(0)->type != in->type)
    return context.Error("unsupported or mismatched types");
  if (in->dims->size < 1 || in->dims->size > 5) return context.Error("input rank must be 1 to 5");
  const StridedSliceOptions* options = Options<StridedSliceOptions>(context, BuiltinOptions_StridedSliceOptions);
  if (options && (options->ellipsis_mask() != 0 || options->new_axis_mask() != 0)) {
    return context.Error("ellipsis_mask and new_axis_mask are not implemented");
  }
  const TfLiteTensor* begin = context.input(1);
  // begin is checked first because its length is then the one required of end and strides. It may
  // be shorter than the input's rank, in which case the remaining axes are taken whole.
  if (CheckIndexVector(context, begin, "begin", -1) != kTfLiteOk) return kTfLiteError;
  const int given = begin->dims->data[0];
  if (given > in->dims->size) return context.Error("begin has more entries than the input's rank");
  if (CheckIndexVector(context, context.input(2), "end", given) != kTfLiteOk ||
      CheckIndexVector(context, context.input(3), "strides", given) != kTfLiteOk) {
    return kTfLiteError;
  }
  if (!context.is_constant(1) || !context.is_constant(2) || !context.is_constant(3)) {
    context.MarkOutputDynamic(0);
    return kTfLiteOk;
  }
  return ComputeShape(context);
}

TfLiteStatus Eval(OpContext& context) {
  if (context.output_dynamic(0) && ComputeShape(context) != kTfLiteOk) return kTfLiteError;
  Bounds bounds;
  if (ComputeBounds(context, &bounds) != kTfLiteOk) return kTfLiteError;
  const TfLiteTensor* in = context.input(0);
  int64_t strides[kMaxRank], steps[kMaxRank];
  RowMajorStrides(in->dims, strides);
  int64_t base = 0;
  // For shape [3, 4] with the first axis reversed and 1 to 3 on the second, base is 2 * 4 + 1 = 9
  // and the steps are -4 and 1, which visits elements 9, 10, 5, 6, 1, 2.
  for (int k = 0; k < in->dims->size; ++k) {
    base += bounds.start[k] * strides[k];
    steps[k] = bounds.step[k] * strides[k];
  }
  // The copy runs over the input's axes, not the output's: shrunk axes have a count of 1 and add
  // no elements.
  StridedCopy(in->data.raw_const, base, steps, bounds.count, in->dims->size, TfLiteTypeSize(in->type),
              context.output(0)->data.raw);
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_STRIDED_SLICE() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_STRIDED_SLICE, "STRIDED_SLICE", 1, 5};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
