// Per-batch bookkeeping of the three passes.
#include "training/batch.h"

#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {
const Identifier kNumpy{"numpy"}, kDataset{"dataset"};
}  // namespace

// torch.max over dimension 1 gives each row's largest score and its index, and that index is the
// predicted class. Both are stored in b, so they stay bound like loop variables.
void record_batch(BatchLocals &b, py::handle preds_list, py::handle true_list) {
    Method torch_max = method(global(id::torch), id::max);
    Object max_result = call(torch_max, b.outputs, lit::one);
    unpack_assign(max_result, b.maxima, b.preds);
    // Predictions and labels go to the host as NumPy arrays before extending, so both lists hold
    // plain values in batch order.
    Object predicted = call_method(call_method(b.preds, id::cpu), kNumpy);
    extend(preds_list, predicted);
    Object actual = call_method(call_method(b.labels, id::cpu), kNumpy);
    extend(true_list, actual);
}

// The batch's loss value is weighted by its sample count, the size of data's first dimension. With
// losses 0.5 over 128 samples and 0.2 over 32, the total is 64 + 6.4 = 70.4.
void accumulate_loss(Object &total, py::handle loss, py::handle data) {
    Object item = call_method(loss, id::item);
    Object size = call_method(data, id::size, lit::zero);
    Object batch_loss = multiply(item, size);
    total = inplace_add(total, batch_loss);
}

// The total is divided by the dataset's length, not the number of batches, giving a per-sample
// value: 70.4 / 160 = 0.44.
void average_over_dataset(Object &total, py::handle loader) {
    Object count = index_object(length(attr(loader, kDataset)));
    total = inplace_true_divide(total, count);
}

}  // namespace duzer
