// The evaluation pass, one for validation and test: evaluation mode, no
// gradients, the classes gathered over a loader; and the validation that
// runs it before the first epoch and after every `val_freq`-th one.
#pragma once

#include <utility>

#include "records/results.h"
#include "records/training.h"

namespace duzer {

/// `model.eval()`, then over `loader` with `torch.no_grad()`: the model's
/// outputs, their predicted classes and the true ones, and with `with_loss`
/// the criterion's loss summed per sample.
Evaluation evaluate(const Training &training, py::handle loader, bool with_loss);

/// One evaluation of the validation loader: its mean loss per sample and its
/// accuracy appended to `history` and returned (val_loss, val_acc) for the
/// progress line.
std::pair<interp::Object, interp::Object> validation_pass(const Training &training,
                                                          py::handle val_loader, History &history);

}  // namespace duzer
