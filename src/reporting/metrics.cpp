// The test metrics, the metrics line and the history dictionary.
#include "reporting/metrics.h"

#include <utility>

#include "interp/text.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {
const Identifier kTrainLosses{"train_losses"}, kTrainAccuracies{"train_accuracies"},
    kValLosses{"val_losses"}, kValAccuracies{"val_accuracies"};
const Text kWeighted{"weighted"};
const KeywordNames kKwAverage{"average"};
const Text kSixPlaces{".6f"}, kAccuracyLabel{"测试集准确率: "}, kRecallLabel{", 召回率: "},
    kPrecisionLabel{", 精确率: "};
}  // namespace

TestResults score_test_set(Evaluation &&test, const History &history) {
    TestResults r;
    r.test_preds = std::move(test.preds);
    r.test_true = std::move(test.truth);
    // accuracy = accuracy_score(test_true, test_preds)
    Object metric = global(id::accuracy_score);
    r.accuracy = call(metric, r.test_true, r.test_preds);
    // recall = recall_score(test_true, test_preds, average="weighted")
    metric = global(id::recall_score);
    r.recall = call_kw(metric, kKwAverage, r.test_true, r.test_preds, kWeighted);
    // precision = precision_score(test_true, test_preds, average="weighted")
    metric = global(id::precision_score);
    r.precision = call_kw(metric, kKwAverage, r.test_true, r.test_preds, kWeighted);

    // The keys match the History fields one to one; this dictionary is the history that the caller
    // receives.
    r.info = new_dict();
    setitem(r.info, kTrainLosses, history.train_losses);
    setitem(r.info, kTrainAccuracies, history.train_accuracies);
    setitem(r.info, kValLosses, history.val_losses);
    setitem(r.info, kValAccuracies, history.val_accuracies);

    // f"测试集准确率: {accuracy:.6f}, 召回率: {recall:.6f}, 精确率: {precision:.6f}"
    print_line(
        concat({kAccuracyLabel, format(r.accuracy, kSixPlaces), kRecallLabel,
                format(r.recall, kSixPlaces), kPrecisionLabel, format(r.precision, kSixPlaces)}));
    // The metrics line is printed before returning, each metric with six decimals, e.g. an
    // accuracy of 0.9375 prints as 0.937500.
    return r;
}

}  // namespace duzer
