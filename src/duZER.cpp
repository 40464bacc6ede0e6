// The module's entry point, its namespace, and the public function
// FunClassCNNs: its parameters, documentation, and the stages it runs, each
// with what it reads and what it hands on.
#include "interp/compat.h"
#include "interp/function.h"
#include "interp/guard.h"
#include "interp/imports.h"
#include "interp/module.h"
#include "model/cnn.h"
#include "pipeline/device.h"
#include "pipeline/loaders.h"
#include "pipeline/scaling.h"
#include "pipeline/seeding.h"
#include "records/call_scope.h"
#include "records/names.h"
#include "records/prepared_data.h"
#include "records/results.h"
#include "records/training.h"
#include "reporting/figures.h"
#include "reporting/metrics.h"
#include "training/epochs.h"
#include "training/evaluation.h"
#include "training/setup.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

/// The module's name, as the import system knows it (and PyInit_ spells it).
#define DUZER_MODULE_NAME "duZER"
/// The file name of a stage's traceback entry, e.g. "<duZER: scaling>".
#define DUZER_STAGE_FILE(stage) "<" DUZER_MODULE_NAME ": " stage ">"

namespace duzer {

namespace {

constexpr const char *kDocstring =
    "\n"
    "    使用CNN进行模式识别(分类)的快速实现函数,程序会优先使用GPU进行加速,如果没有GPU则使用CPU\n"
    "    \n"
    "    参数:\n"
    "    - dataX: 输入数据,形状为(num_samples, num_channels, height, width)的numpy数组\n"
    "    - dataY: 标签值,形状为(num_samples,)的numpy数组,可以是向量型或索引型\n"
    "    - divideR: 数据集划分比例,形如[train_ratio, val_ratio, test_ratio]的列表\n"
    "    - cLayer: 卷积层结构,形状为(num_conv_layers, "
    "5)的numpy数组,每一行代表一个卷积层的参数[filter_height, filter_width, num_filters, stride, "
    "padding]\n"
    "    - poolingLayer: 池化层结构,形状为(num_conv_layers, "
    "5)的列表,每一行代表一个池化层的参数['pool_type', pool_height, pool_width, stride, "
    "padding],其中pool_type可以是'maxPooling2dLayer'或'averagePooling2dLayer'或'none'\n"
    "    - fcLayer: "
    "全连接层结构,形状为(num_fc_layers,)的列表,每一个元素代表一个全连接层的输出维度,"
    "如果为空列表则只有一个输出维度等于类别数的全连接层\n"
    "    - options: 网络训练相关的选项,字典类型,包含以下键值对:\n"
    "      - 'solverName': 优化器类型,可以是'sgdm'或'rmsprop'或'adam',默认为'adam'\n"
    "      - 'MaxEpochs': 最大迭代次数,默认为30\n"
    "      - 'MiniBatchSize': 批量大小,默认为128\n"
    "      - 'InitialLearnRate': 初始学习率,默认为0.005\n"
    "      - 'ValidationFrequency': 验证频率,即每多少次迭代进行一次验证,默认为50\n"
    "      - 'LearnRateSchedule': 学习率调度方式,可以是'piecewise'或'none',默认为'none'\n"
    "      - 'LearnRateDropPeriod': 学习率下降周期,默认为10\n"
    "      - 'LearnRateDropFactor': 学习率下降因子,默认为0.95\n"
    "    - setting: 其他选项,字典类型,包含以下键值对:\n"
    "      - figflag: 是否绘制图像,'on'为绘制,'off'为不绘制\n"
    "      - deviceSel: "
    "训练设备选择,可以是'cpu'或'gpu',默认为'gpu',当设置为'gpu'时,如果gpu硬件不可用,"
    "则会自动切换到cpu\n"
    "      - seed: "
    "随机种子,整数,设置为0时不启用,设置为其他整数时启用,不同的整数为不同的种子值,"
    "变换种子值会影响结果,相同种子的计算结果是一致的,缺省时为不设置随机种子\n"
    "      - minmax: 是否进行归一化,布尔值,默认为True\n"
    "      \n"
    "    返回值:\n"
    "    - accuracy: 测试集上的准确率\n"
    "    - recall: 测试集上的召回率\n"
    "    - precision: 测试集上的精确率\n"
    "    - model: 训练好的PyTorch模型\n"
    "    - info: 包含训练过程中的损失和准确率信息的字典\n"
    "    ";

const interp::Identifier kFunClassCNNs{"FunClassCNNs"}, kDataY{"dataY"}, kDivideR{"divideR"},
    kOptions{"options"}, kSetting{"setting"}, kRcParams{"rcParams"}, kDoctests{"__test__"};
const interp::Text kFontFamily{"font.family"}, kSimHei{"SimHei"},
    kUnicodeMinus{"axes.unicode_minus"};

/// The locals of one call that outlive the stage that makes them, released
/// together, in one place, when the call returns or fails (from a thread that
/// the interpreter is ending they stay behind: interp/ended_thread.h).
struct CallLocals {
    interp::Object scope;  ///< the call scope (CNN, dataX, device)
    PreparedData data;
    Training training;
    History history;
    TestResults results;

    /// Lets go of the locals in the order in which a Python frame lets go of
    /// the procedure's (a caller's finaliser sees that order): listed by
    /// first binding, then the variables its inner functions read, and let go
    /// of in that order, or from the last on where the interpreter does so.
    /// Whatever is not listed goes after them, with its member.
    ~CallLocals() {
        release(data.dataY, data.train_ratio, data.val_ratio, data.test_ratio, data.train_loader,
                data.test_loader, training.optimizer, training.num_epochs, training.val_freq,
                training.lr_scheduler, history.train_losses, history.train_accuracies,
                results.accuracy, results.recall, results.precision, results.info, scope,
                training.criterion, training.model, results.test_preds, results.test_true,
                history.val_accuracies, data.val_loader, history.val_losses);
    }

  private:
    template <class... Locals>
    static void release(Locals &...locals) noexcept {
        interp::Object *listed[] = {&locals...};
#if DUZER_LOCALS_RELEASED_LAST_FIRST
        std::reverse(std::begin(listed), std::end(listed));
#endif
        for (interp::Object *local : listed) *local = interp::Object();
    }
};

/// The stages of a call, in the order they run.
enum Stage {
    kSeeding,
    kScaling,
    kDeviceChoice,
    kDataPreparation,
    kNetworkClass,
    kTrainingSetUp,
    kTrainingLoop,
    kTestEvaluation,
    kFigures,
    kStageCount
};

/// Each stage's traceback entry: its file name, and the line it shows (the
/// stage as the frame runs it), the stage's place in the call being the line
/// number.
struct StageEntry {
    Stage stage;
    const char *file;
    const char *line;
};
constexpr StageEntry kStageEntries[] = {
    {kSeeding, DUZER_STAGE_FILE("seeding"), "seed_generators(setting)"},
    {kScaling, DUZER_STAGE_FILE("scaling"), "dataX = scale_samples(dataX, setting)"},
    {kDeviceChoice, DUZER_STAGE_FILE("device choice"), "device = choose_device(setting)"},
    {kDataPreparation, DUZER_STAGE_FILE("data preparation"),
     "dataX = samples_to_device(dataX); data = prepare_data(dataX, dataY, divideR, options)"},
    {kNetworkClass, DUZER_STAGE_FILE("network class"), "CNN = define_cnn_class()"},
    {kTrainingSetUp, DUZER_STAGE_FILE("training set-up"),
     "training = set_up_training(dataY, cLayer, poolingLayer, fcLayer, options, history)"},
    {kTrainingLoop, DUZER_STAGE_FILE("training loop"), "train_network(training, data, history)"},
    {kTestEvaluation, DUZER_STAGE_FILE("test evaluation"),
     "results = score_test_set(evaluate(training, data.test_loader), history)"},
    {kFigures, DUZER_STAGE_FILE("figures"), "draw_figures(setting, training, history, results)"},
};
/// Whether every stage has its entry, at its own place.
constexpr bool one_entry_per_stage() {
    if (std::size(kStageEntries) != kStageCount) return false;
    for (int i = 0; i < kStageCount; ++i) {
        if (kStageEntries[i].stage != i) return false;
    }
    return true;
}
static_assert(one_entry_per_stage(), "one traceback entry per stage, in stage order");

/// Gives every stage's entry its source line: each stage file holds the
/// lines of all stages, so line N of any of them is stage N.
void add_stage_sources() {
    std::string source;
    for (const StageEntry &entry : kStageEntries) source.append(entry.line).append("\n");
    for (const StageEntry &entry : kStageEntries) interp::add_source(entry.file, source.c_str());
}

/// Runs one stage of a call. An exception leaving it gains one traceback
/// entry that names it (`File "<duZER: scaling>", line 2, in FunClassCNNs`,
/// the line being the stage's place in the call); the exception itself is
/// left exactly as raised.
template <class Body>
void run_stage(Stage stage, Body &&body) {
    interp::traced_step(kFunClassCNNs.text(), kStageEntries[stage].file, stage + 1, body);
}

/// The parameters, each at its index in the arguments the body receives.
struct Param {
    enum Index : size_t {
        dataX,
        dataY,
        divideR,
        cLayer,
        poolingLayer,
        fcLayer,
        options,
        setting,
        count
    };
};
constexpr interp::OrderedNames<Param::count> kParams{{{Param::dataX, id::dataX},
                                                      {Param::dataY, kDataY},
                                                      {Param::divideR, kDivideR},
                                                      {Param::cLayer, id::cLayer},
                                                      {Param::poolingLayer, id::poolingLayer},
                                                      {Param::fcLayer, id::fcLayer},
                                                      {Param::options, kOptions},
                                                      {Param::setting, kSetting}}};

interp::Object fun_class_cnns(interp::Function &, PyObject *const *args) {
    py::handle dataX = args[Param::dataX], dataY = args[Param::dataY],
               divideR = args[Param::divideR], cLayer = args[Param::cLayer],
               poolingLayer = args[Param::poolingLayer], fcLayer = args[Param::fcLayer],
               options = args[Param::options], setting = args[Param::setting];
    CallLocals locals;
    locals.scope = new_call_scope();
    interp::Scope &vars = interp::as_scope(locals.scope);
    vars.set(CallScope::dataX, dataX);

    run_stage(kSeeding, [&] { seed_generators(setting); });
    run_stage(kScaling, [&] {
        if (interp::Object scaled = scale_samples(vars, setting))
            vars.set(CallScope::dataX, scaled);
    });
    run_stage(kDeviceChoice, [&] { vars.set(CallScope::device, choose_device(setting)); });
    run_stage(kDataPreparation, [&] {
        vars.set(CallScope::dataX, samples_to_device(vars));
        locals.data = prepare_data(vars, dataY, divideR, options);
    });
    run_stage(kNetworkClass, [&] { vars.set(CallScope::CNN, define_cnn_class(locals.scope)); });
    run_stage(kTrainingSetUp, [&] {
        const LayerTables layers{cLayer, poolingLayer, fcLayer};
        locals.training = set_up_training(vars, locals.data.dataY, layers, options, locals.history);
    });
    run_stage(kTrainingLoop, [&] { train_network(locals.training, locals.data, locals.history); });
    run_stage(kTestEvaluation, [&] {
        Evaluation test = evaluate(locals.training, locals.data.test_loader, /*with_loss=*/false);
        locals.results = score_test_set(std::move(test), locals.history);
    });
    run_stage(kFigures,
              [&] { draw_figures(setting, locals.training, locals.history, locals.results); });
    const TestResults &r = locals.results;
    return interp::new_tuple(r.accuracy, r.recall, r.precision, locals.training.model, r.info);
}

const interp::FunctionSpec kFunClassCNNsSpec{kFunClassCNNs, kParams, fun_class_cnns};

void populate_namespace(py::handle module) {
    using interp::bind;
    add_stage_sources();
    bind(module, id::np, interp::import_module("numpy"));
    bind(module, id::torch, interp::import_module("torch"));
    bind(module, id::nn, interp::import_module("torch.nn"));
    bind(module, id::optim, interp::import_module("torch.optim"));
    auto data = interp::import_from("torch.utils.data", {"DataLoader", "TensorDataset"});
    bind(module, id::DataLoader, data[0]);
    bind(module, id::TensorDataset, data[1]);
    auto selection = interp::import_from("sklearn.model_selection", {"train_test_split"});
    bind(module, id::train_test_split, selection[0]);
    auto metrics = interp::import_from("sklearn.metrics", {"accuracy_score", "recall_score",
                                                           "precision_score", "confusion_matrix"});
    bind(module, id::accuracy_score, metrics[0]);
    bind(module, id::recall_score, metrics[1]);
    bind(module, id::precision_score, metrics[2]);
    bind(module, id::confusion_matrix, metrics[3]);
    bind(module, id::plt, interp::import_module("matplotlib.pyplot"));
    bind(module, id::sns, interp::import_module("seaborn"));
    // plt.rcParams["font.family"] = "SimHei"
    interp::Object rc_params = interp::attr(interp::global(id::plt), kRcParams);
    interp::setitem(rc_params, kFontFamily, kSimHei);
    // plt.rcParams["axes.unicode_minus"] = False
    rc_params = interp::attr(interp::global(id::plt), kRcParams);
    interp::setitem(rc_params, kUnicodeMinus, Py_False);
    interp::Object doc = interp::text(kDocstring);
    interp::Object function =
        interp::new_function(kFunClassCNNsSpec, kFunClassCNNs, doc, /*scope=*/nullptr);
    bind(module, kFunClassCNNs, function);
    interp::Object tests = interp::new_dict();
    bind(module, kDoctests, tests);
}

}  // namespace

}  // namespace duzer

PyMODINIT_FUNC PyInit_duZER(void) {
    return duzer::interp::module_definition(DUZER_MODULE_NAME, duzer::populate_namespace);
}
