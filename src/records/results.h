// What the test evaluation hands on to the figures and the call's result.
#pragma once

#include "interp/object.h"

namespace duzer {

/// The classes one evaluation pass gathered over a loader (on the host, in
/// batch order), and its summed loss when the pass measured one.
struct Evaluation {
    interp::Object loss, preds, truth;
};

/// The test set's predicted and true classes and the call's results.
struct TestResults {
    interp::Object test_preds, test_true;
    interp::Object accuracy, recall, precision, info;
};

}  // namespace duzer
