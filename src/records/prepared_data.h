// What data preparation hands on to training and test evaluation.
#pragma once

#include "interp/object.h"

namespace duzer {

/// The labels and the three loaders (the samples, as a tensor on the device,
/// are rebound in the call scope), and the split ratios, which stay bound
/// until the call returns, as the procedure's locals.
struct PreparedData {
    interp::Object train_ratio, val_ratio, test_ratio;
    interp::Object dataY;  ///< the labels as a tensor on the device
    interp::Object train_loader, val_loader, test_loader;
};

}  // namespace duzer
