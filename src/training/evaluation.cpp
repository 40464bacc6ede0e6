// The evaluation pass and the validation built on it.
#include "training/evaluation.h"

#include "interp/context.h"
#include "records/names.h"
#include "training/batch.h"

namespace duzer {

using namespace interp;

// The model is put in eval mode, and every batch runs under torch.no_grad. When with_loss is
// false, the criterion is skipped and e.loss stays empty, so only the class lists are filled.
Evaluation evaluate(const Training &training, py::handle loader, bool with_loss) {
    Evaluation e;
    call_method(training.model, id::eval);
    if (with_loss) e.loss = borrow(lit::zero_float);
    e.preds = new_list();
    e.truth = new_list();
    // with torch.no_grad(): for data, labels in loader: ...
    with_block(call_method(global(id::torch), id::no_grad), [&] {
        // b is local to the block's body, so the last batch's tensors are dropped when that body
        // returns.
        BatchLocals b;
        for_each_batch(loader, b, [&] {
            b.outputs = call(training.model, b.data);
            if (with_loss) {
                b.loss = call(training.criterion, b.outputs, b.labels);
                accumulate_loss(e.loss, b.loss, b.data);
            }
            record_batch(b, e.preds, e.truth);
        });
    });
    return e;
}

std::pair<Object, Object> validation_pass(const Training &training, py::handle val_loader,
                                          History &history) {
    // The loss is always measured here, and the summed loss is averaged over the whole validation
    // dataset before it is appended.
    Evaluation e = evaluate(training, val_loader, /*with_loss=*/true);
    average_over_dataset(e.loss, val_loader);
    append(history.val_losses, e.loss);
    // val_acc = accuracy_score(val_true, val_preds)
    Object accuracy_score = global(id::accuracy_score);
    Object val_acc = call(accuracy_score, e.truth, e.preds);
    append(history.val_accuracies, val_acc);
    // The same objects that were appended are returned, for the caller's progress line.
    return {e.loss, val_acc};
}

}  // namespace duzer
