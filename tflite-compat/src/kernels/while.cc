// WHILE: state = inputs; while cond(state): state = body(state); outputs = state.
// Values are copied deeply between the loop state (this node's outputs) and the subgraphs'
// inputs and outputs, with shapes following the body from one iteration to the next.
#include <cstring>

#include "kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

// A runaway loop in a malformed model ends with an error instead of hanging the caller.
constexpr int64_t kMaxIterations = int64_t{1} << 20;

// Looks up both subgraphs by index for Prepare and again for Eval, as nothing is kept between the
// two. The same index for cond and body is refused.
TfLiteStatus GetSubgraphs(OpContext& context, Subgraph** cond, Subgraph** body) {
  const WhileOptions* options = Options<WhileOptions>(context, BuiltinOptions_WhileOptions);
  if (!options) return context.Error("options missing");
  const std::vector<std::unique_ptr<Subgraph>>& all = *context.subgraph().arena()->subgraphs;
  const int n = static_cast<int>(all.size());
  const int c = options->cond_subgraph_index(), b = options->body_subgraph_index();
  if (c < 0 || c >= n || b < 0 || b >= n || c == b) {
    return context.Error("subgraph indices cond %d / body %d invalid for %d subgraphs", c, b, n);
  }
  *cond = all[c].get();
  *body = all[b].get();
  // Loop values live in the subgraphs' own tensors, so entering one that is already in use would
  // overwrite values still needed there.
  if ((*cond)->active() || (*body)->active()) return context.Error("recursive use of a subgraph");
  return kTfLiteOk;
}

// Gives the target tensor the source's shape, then copies the bytes. The two types must already
// agree, which Prepare establishes for the loop variables, since only the shape is adjusted here.
// The target's data pointer is read after the resize, which may have changed it.
TfLiteStatus CopyInto(const TfLiteTensor* src, Subgraph& graph, int index) {
  if (graph.ResizeTensor(index, src->dims->data, src->dims->size) != kTfLiteOk) return kTfLiteError;
  if (src->bytes > 0) std::memcpy(graph.tensor(index)->data.raw, src->data.raw_const, src->bytes);
  return kTfLiteOk;
}

TfLiteStatus Prepare(OpContext& context) {
  Subgraph* cond;
  Subgraph* body;
  if (GetSubgraphs(context, &cond, &body) != kTfLiteOk) return kTfLiteError;
  const int n = context.num_inputs();
  // Each loop variable needs a place in the node's inputs and outputs, in cond's inputs and in
  // both ends of the body, so all these counts must equal n.
  if (context.num_outputs() != n || static_cast<int>(cond->inputs().size()) != n || cond->outputs().size() != 1 ||
      static_cast<int>(body->inputs().size()) != n || static_cast<int>(body->outputs().size()) != n) {
    return context.Error("loop variable counts differ (node %d/%d, cond %zu->%zu, body %zu->%zu)", n,
                         context.num_outputs(), cond->inputs().size(), cond->outputs().size(), body->inputs().size(),
                         body->outputs().size());
  }
  if (CheckPresent(context, 0, n) != kTfLiteOk) return kTfLiteError;
  for (int i = 0; i < n; ++i) {
    const TfLiteType t = context.input(i)->type;
    const int ci = cond->inputs()[i], bi = body->inputs()[i];
    if (context.output(i)->type != t || cond->tensor(ci)->type != t || body->tensor(bi)->type != t ||
        body->tensor(body->outputs()[i])->type != t) {
      return context.Error("loop variable %d changes type", i);
    }
    // Eval overwrites these inputs on each pass, which a constant tensor does not allow.
    if (cond->store(ci).constant || body->store(bi).constant) return context.Error("loop input %d is constant", i);
  }
  if (cond->tensor(cond->outputs()[0])->type != kTfLiteBool) return context.Error("cond output must be bool");
  // The subgraphs get the shapes of the initial state before they are prepared, because their own
  // output shapes are worked out from them.
  for (int i = 0; i < n; ++i) {
    const TfLiteIntArray* dims = context.input(i)->dims;
    if (cond->ResizeTensor(cond->inputs()[i], dims->data, dims->size) != kTfLiteOk ||
        body->ResizeTensor(body->inputs()[i], dims->data, dims->size) != kTfLiteOk) {
      return kTfLiteError;
    }
  }
  if (cond->Prepare() != kTfLiteOk || body->Prepare() != kTfLiteOk) return kTfLiteError;
  // Output shapes can be fixed now only if one pass of the body keeps every shape. If one variable
  // goes from [1, 4] to [2, 4], all outputs are marked dynamic, not just that one.
  bool dynamic = body->HasDynamicTensors();
  for (int i = 0; i < n && !dynamic; ++i) {
    dynamic = !SameDims(body->tensor(body->outputs()[i])->dims, context.input(i)->dims);
  }
  for (int i = 0; i < n; ++i) {
    if (dynamic) {
      context.MarkOutputDynamic(i);
    } else if (context.ResizeOutputLike(i, context.input(i)->dims) != kTfLiteOk) {
      return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

TfLiteStatus Eval(OpContext& context) {
  Subgraph* cond;
  Subgraph* body;
  if (GetSubgraphs(context, &cond, &body) != kTfLiteOk) return kTfLiteError;
  Subgraph& graph = context.subgraph();
  const Node& node = context.node();
  const int n = context.num_inputs();
  // The node's outputs hold the loop state from here on. If cond is false at once, they already
  // contain the inputs, which is then the result.
  for (int i = 0; i < n; ++i) {
    if (CopyInto(context.input(i), graph, node.outputs[i]) != kTfLiteOk) return kTfLiteError;
  }
  for (int64_t iteration = 0;; ++iteration) {
    for (int i = 0; i < n; ++i) {
      if (CopyInto(context.output(i), *cond, cond->inputs()[i]) != kTfLiteOk) return kTfLiteError;
    }
    if (cond->Invoke() != kTfLiteOk) return kTfLiteError;
    const TfLiteTensor* go = cond->tensor(cond->outputs()[0]);
    // Prepare checked only the type, so an output with no element or with several is caught here,
    // before the first byte is read.
    if (go->bytes != 1) return context.Error("cond output must hold one bool");
    if (go->data.uint8[0] == 0) break;
    // iteration equals the number of finished body runs. The test follows cond, so a loop that
    // ends after exactly 1048576 runs still succeeds, and only a request for one more fails.
    if (iteration >= kMaxIterations)
      return context.Error("more than %lld iterations", static_cast<long long>(kMaxIterations));
    for (int i = 0; i < n; ++i) {
      if (CopyInto(context.output(i), *body, body->inputs()[i]) != kTfLiteOk) return kTfLiteError;
    }
    if (body->Invoke() != kTfLiteOk) return kTfLiteError;
    // The new state is written back only after the body has finished, and it is read from the
    // body's own tensors. Replacing one variable therefore cannot disturb another, even in a body
    // that swaps two of them.
    for (int i = 0; i < n; ++i) {
      if (CopyInto(body->tensor(body->outputs()[i]), graph, node.outputs[i]) != kTfLiteOk) return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* Register_WHILE() {
  static const TfLiteRegistration r = {Prepare, Eval, BuiltinOperator_WHILE, "WHILE", 1, 1};
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
