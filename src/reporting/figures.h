// The three figures: training curves, true against predicted test classes,
// and the confusion matrix, each shown in a blocking window.
#pragma once

#include "records/results.h"
#include "records/training.h"

namespace duzer {

/// Draws the figures from the history and the test classes when
/// `setting.get("figflag", "off") == "on"`.
void draw_figures(py::handle setting, const Training &training, const History &history,
                  const TestResults &results);

}  // namespace duzer
