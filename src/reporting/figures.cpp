// Figures drawn through pyplot's current figure and axes, one at a time.
#include "reporting/figures.h"

#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {

// The setting, and the names of pyplot and seaborn that the figures call.
const Identifier kFigflag{"figflag"};
// figflag defaults to "off" and is compared only with "on", so a missing key or any other value
// draws nothing and never touches pyplot.
const Text kOn{"on"}, kOff{"off"};
const Identifier kIon{"ion"}, kFigure{"figure"}, kSubplot{"subplot"}, kPlot{"plot"},
    kXlabel{"xlabel"}, kYlabel{"ylabel"}, kTitle{"title"}, kLegend{"legend"},
    kTightLayout{"tight_layout"}, kShow{"show"}, kYticks{"yticks"}, kGrid{"grid"},
    kArgsort{"argsort"}, kHeatmap{"heatmap"};
// In each call_kw call the trailing arguments pair with these names in order, e.g. the heatmap's
// True, "d" and "Blues" go to annot, fmt and cmap.
const KeywordNames kKwFigsize{"figsize"};
const KeywordNames kKwLabel{"label"};
const KeywordNames kKwBlock{"block"};
const KeywordNames kKwAnnotFmtCmap{"annot", "fmt", "cmap"};
// Sizes and styles.
const IntPair kCurvesSize{{12, 4}}, kClassesSize{{8, 6}};
// Blue circles mark true classes and red points mark predicted ones; "d" makes the heatmap
// annotate counts as integers.
const Text kBlueCircles{"bo"}, kRedPoints{"r."}, kIntegers{"d"}, kBlues{"Blues"};
// Legends, axis labels, titles.
const Text kTrainLossLegend{"训练损失"}, kValLossLegend{"验证损失"}, kTrainAccLegend{"训练准确率"},
    kValAccLegend{"验证准确率"}, kTrueLabel{"真实标签"}, kPredictedLabel{"预测标签"};
const Text kEpochsAxis{"迭代次数"}, kLossAxis{"损失"}, kAccuracyAxis{"准确率"},
    kSampleAxis{"样本编号"}, kClassAxis{"类别"};
const Text kLossTitle{"损失曲线"}, kAccuracyTitle{"准确率曲线"},
    kLabelsTitle{"测试集 - 真实标签 vs 预测标签"}, kConfusionTitle{"混淆矩阵"};

// pyplot is looked up at each use, as the module-level name `plt` is.
// Calls whose arguments are all constants are `call_method`s; the others look
// the function up as a `method` before their arguments are evaluated.

/// `plt.figure(figsize=<size>)`.
void new_figure(PyObject *size) {
    Method figure = method(global(id::plt), kFigure);
    call_kw(figure, kKwFigsize, size);
}

// `plt.show(block=True)` waits until the window is closed even though `plt.ion()` turned
// interactive mode on, so the three figures appear one after another.
void show_blocking() {
    Method show = method(global(id::plt), kShow);
    call_kw(show, kKwBlock, Py_True);
}

void label_axes(PyObject *x_label, PyObject *y_label, PyObject *title) {
    call_method(global(id::plt), kXlabel, x_label);
    call_method(global(id::plt), kYlabel, y_label);
    call_method(global(id::plt), kTitle, title);
}

/// `plt.plot(<x>, <y>, label=<label>)` and `plt.plot(<y>, <style>, label=<label>)`.
void plot_labelled(py::handle first, py::handle second, PyObject *label) {
    Method plot = method(global(id::plt), kPlot);
    call_kw(plot, kKwLabel, first, second, label);
}

/// `plt.plot(range(num_epochs), <series>, label=<label>)`.
void plot_per_epoch(const Training &training, py::handle series, PyObject *label) {
    // range(num_epochs) gives x positions 0 to num_epochs - 1, one per entry of a training series,
    // since each epoch appends exactly one loss and one accuracy.
    Method plot = method(global(id::plt), kPlot);
    Object epochs = call(builtin::range.ptr(), training.num_epochs);
    call_kw(plot, kKwLabel, epochs, series, label);
}

/// `plt.subplot(1, 2, <panel>)`.
void subplot(PyObject *panel) {
    call_method(global(id::plt), kSubplot, lit::one, lit::two, panel);
}

// A 12 by 4 figure with two side-by-side panels, losses on the left and accuracies on the right,
// each pairing a training series with a validation series.
void training_curves(const Training &training, const History &history) {
    new_figure(kCurvesSize);
    subplot(lit::one);
    plot_per_epoch(training, history.train_losses, kTrainLossLegend);
    // val_epochs = [0] + list(range(val_freq - 1, num_epochs, val_freq))
    Object head = new_list();
    append(head, lit::zero);
    Object start = subtract(training.val_freq, lit::one);
    Object later =
        list_of(call(builtin::range.ptr(), start, training.num_epochs, training.val_freq));
    Object val_epochs = add(head, later);
    plot_labelled(val_epochs, history.val_losses, kValLossLegend);
    label_axes(kEpochsAxis, kLossAxis, kLossTitle);
    call_method(global(id::plt), kLegend);
    subplot(lit::two);
    plot_per_epoch(training, history.train_accuracies, kTrainAccLegend);
    plot_labelled(val_epochs, history.val_accuracies, kValAccLegend);
    label_axes(kEpochsAxis, kAccuracyAxis, kAccuracyTitle);
    call_method(global(id::plt), kLegend);
    call_method(global(id::plt), kTightLayout);
    show_blocking();
}

/// `[values[i] for i in order]`.
Object reorder(py::handle values, py::handle order) {
    // Each element of order indexes values, so order must hold valid positions into values; an
    // empty order gives an empty list.
    Object result = new_list();
    Object it = get_iter(order);
    while (Object i = next(it)) {
        Object value = getitem(values, i);
        append(result, value);
    }
    return result;
}

// Samples are sorted by true class, so the true markers rise in steps, and a predicted point off
// its step shows a misclassified sample.
void true_against_predicted(const TestResults &results) {
    new_figure(kClassesSize);
    // classes = sorted(list(set(test_true)))
    Object classes = sorted_list(list_of(set_of(results.test_true)));
    Object class_count = index_object(length(classes));
    Object class_indices = call(builtin::range.ptr(), class_count);
    // sorted_indices = np.argsort(test_true)
    Method argsort = method(global(id::np), kArgsort);
    // argsort gives the positions that would sort test_true. Applying the same positions to both
    // lists keeps each prediction paired with its own sample's true class.
    Object sorted_indices = call(argsort, results.test_true);
    Object sorted_test_true = reorder(results.test_true, sorted_indices);
    Object sorted_test_preds = reorder(results.test_preds, sorted_indices);
    plot_labelled(sorted_test_true, kBlueCircles, kTrueLabel);
    plot_labelled(sorted_test_preds, kRedPoints, kPredictedLabel);
    call_method(global(id::plt), kXlabel, kSampleAxis);
    call_method(global(id::plt), kYlabel, kClassAxis);
    Method yticks = method(global(id::plt), kYticks);
    call(yticks, class_indices, classes);
    call_method(global(id::plt), kTitle, kLabelsTitle);
    call_method(global(id::plt), kLegend);
    call_method(global(id::plt), kGrid, Py_True);
    show_blocking();
}

// The matrix is computed before its figure opens. Its rows follow true classes and its columns
// follow predicted ones, which is why the x axis is labelled predicted and the y axis true.
void confusion_heatmap(const TestResults &results) {
    // cm = confusion_matrix(test_true, test_preds)
    Object confusion_matrix = global(id::confusion_matrix);
    Object cm = call(confusion_matrix, results.test_true, results.test_preds);
    new_figure(kClassesSize);
    // sns.heatmap(cm, annot=True, fmt="d", cmap="Blues")
    Method heatmap = method(global(id::sns), kHeatmap);
    call_kw(heatmap, kKwAnnotFmtCmap, cm, Py_True, kIntegers, kBlues);
    label_axes(kPredictedLabel, kTrueLabel, kConfusionTitle);
    show_blocking();
}

}  // namespace

// ion is turned on once before any figure is drawn. The three figures then open in a fixed order,
// each blocking until it is closed.
void draw_figures(py::handle setting, const Training &training, const History &history,
                  const TestResults &results) {
    // if setting.get("figflag", "off") == "on":
    if (!equals(get(setting, kFigflag, kOff), kOn)) return;
    call_method(global(id::plt), kIon);
    training_curves(training, history);
    true_against_predicted(results);
    confusion_heatmap(results);
}

}  // namespace duzer
