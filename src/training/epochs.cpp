// The training loop: every epoch trains on all batches, prints its line,
// validates every `val_freq`-th epoch and steps the schedule.
#include "training/epochs.h"

#include "interp/text.h"
#include "records/names.h"
#include "training/batch.h"
#include "training/evaluation.h"

namespace duzer {

using namespace interp;

namespace {

const Identifier kTrain{"train"}, kZeroGrad{"zero_grad"}, kBackward{"backward"}, kStep{"step"};
const Text kFourPlaces{".4f"}, kInitialValidation{"Initial Validation, Val Loss: "},
    kValAcc{", Val Acc: "}, kEpochOpen{"Epoch ["}, kOf{"/"}, kTrainLoss{"], Train Loss: "},
    kTrainAcc{", Train Acc: "}, kValLoss{"], Val Loss: "};

/// One epoch over the training loader; returns (train_loss, train_acc).
std::pair<Object, Object> train_epoch(const Training &training, py::handle train_loader) {
    call_method(training.model, kTrain);
    Object train_loss = borrow(lit::zero_float);
    Object train_preds = new_list();
    Object train_true = new_list();
    BatchLocals b;
    for_each_batch(train_loader, b, [&] {
        call_method(training.optimizer, kZeroGrad);
        b.outputs = call(training.model, b.data);
        b.loss = call(training.criterion, b.outputs, b.labels);
        call_method(b.loss, kBackward);
        call_method(training.optimizer, kStep);
        accumulate_loss(train_loss, b.loss, b.data);
        record_batch(b, train_preds, train_true);
    });
    average_over_dataset(train_loss, train_loader);
    // train_acc = accuracy_score(train_true, train_preds)
    Object accuracy_score = global(id::accuracy_score);
    Object train_acc = call(accuracy_score, train_true, train_preds);
    return {train_loss, train_acc};
}

/// f"Epoch [{epoch + 1}/{num_epochs}]<loss label>{loss:.4f}<accuracy label>{acc:.4f}".
void print_epoch_line(Ref epoch, const Training &training, PyObject *loss_label, Ref loss,
                      PyObject *accuracy_label, Ref accuracy) {
    Object number = add(epoch, lit::one);
    print_line(concat({kEpochOpen, format(number, kEmptyText), kOf,
                       format(training.num_epochs, kEmptyText), loss_label,
                       format(loss.ptr(), kFourPlaces), accuracy_label,
                       format(accuracy.ptr(), kFourPlaces)}));
}

}  // namespace

void train_network(const Training &training, const PreparedData &data, History &history) {
    auto [initial_loss, initial_acc] = validation_pass(training, data.val_loader, history);
    // f"Initial Validation, Val Loss: {val_loss:.4f}, Val Acc: {val_acc:.4f}"
    print_line(concat({kInitialValidation, format(initial_loss, kFourPlaces), kValAcc,
                       format(initial_acc, kFourPlaces)}));

    // for epoch in range(num_epochs):
    Object epochs = get_iter(call(builtin::range.ptr(), training.num_epochs));
    while (Object epoch = next(epochs)) {
        auto [train_loss, train_acc] = train_epoch(training, data.train_loader);
        append(history.train_losses, train_loss);
        append(history.train_accuracies, train_acc);
        // f"Epoch [{epoch + 1}/{num_epochs}], Train Loss: {train_loss:.4f}, ..."
        print_epoch_line(epoch, training, kTrainLoss, train_loss, kTrainAcc, train_acc);
        // if (epoch + 1) % val_freq == 0:
        // `epoch + 1` is computed afresh for each use, as the procedure does.
        Object number = add(epoch, lit::one);
        Object phase = remainder(number, training.val_freq);
        if (equals(phase, lit::zero)) {
            auto [val_loss, val_acc] = validation_pass(training, data.val_loader, history);
            print_epoch_line(epoch, training, kValLoss, val_loss, kValAcc, val_acc);
        }
        call_method(training.lr_scheduler, kStep);
    }
}

}  // namespace duzer
