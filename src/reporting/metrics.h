// The test set's metrics: accuracy and support-weighted recall and precision
// of the classes the test evaluation gathered, the metrics line, and the
// history dictionary returned to the caller.
#pragma once

#include "records/results.h"
#include "records/training.h"

namespace duzer {

/// Scores the test evaluation `test` (its classes handed on in the results),
/// prints the metrics line; `info` holds `history`.
TestResults score_test_set(Evaluation &&test, const History &history);

}  // namespace duzer
