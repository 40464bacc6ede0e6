// The initial validation and the epochs of training with periodic validation.
#pragma once

#include "records/prepared_data.h"
#include "records/training.h"

namespace duzer {

/// Initial validation, then `num_epochs` epochs over the training loader,
/// each with its progress line, validating every `val_freq`-th epoch and
/// stepping the schedule; every epoch and validation appends to `history`.
void train_network(const Training &training, const PreparedData &data, History &history);

}  // namespace duzer
