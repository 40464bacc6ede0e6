// Training set-up in the order that fixes the printed output and which error
// surfaces first.
#include "training/setup.h"

#include "records/call_scope.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {
// Names looked up on the torch modules and on the model when building the loss, optimiser and
// schedule.
const Identifier kCrossEntropyLoss{"CrossEntropyLoss"}, kAdam{"Adam"}, kParameters{"parameters"},
    kLrScheduler{"lr_scheduler"}, kStepLR{"StepLR"};
// Keyword names for the trailing arguments of call_kw, in order: lr for Adam, then step_size and
// gamma for StepLR, each after one positional argument.
const KeywordNames kKwLr{"lr"};
const KeywordNames kKwStepSizeGamma{"step_size", "gamma"};
// The training options and their defaults.
const Identifier kInitialLearnRate{"InitialLearnRate"}, kMaxEpochs{"MaxEpochs"},
    kValidationFrequency{"ValidationFrequency"}, kLearnRateDropPeriod{"LearnRateDropPeriod"},
    kLearnRateDropFactor{"LearnRateDropFactor"};
// Defaults used by get when the options lack the key.
const Float kDefaultLearnRate{0.005}, kDefaultDropFactor{0.95};
const Int kDefaultMaxEpochs{30}, kDefaultValidationFrequency{50}, kDefaultDropPeriod{10};
const Text kModelStructure{"模型结构:"};
}  // namespace

Training set_up_training(const Scope &vars, py::handle dataY, const LayerTables &layers,
                         py::handle options, History &history) {
    Training t;
    // num_classes = dataY.max().item() + 1
    Object largest = call_method(call_method(dataY, id::max), id::item);
    Object num_classes = add(largest, lit::one);

    // model = CNN(cLayer, poolingLayer, fcLayer, num_classes).to(device)
    Object cnn = vars.get(CallScope::CNN);
    // The layer tables go in the order of the CNN call, with the class count last.
    Object network = call(cnn, layers.cLayer, layers.poolingLayer, layers.fcLayer, num_classes);
    t.model = to_device(network, vars);
    // criterion = nn.CrossEntropyLoss()
    t.criterion = call_method(global(id::nn), kCrossEntropyLoss);

    // optimizer = optim.Adam(model.parameters(), lr=options.get("InitialLearnRate", 0.005))
    Method adam = method(global(id::optim), kAdam);
    Object parameters = call_method(t.model, kParameters);
    Object lr = get(options, kInitialLearnRate, kDefaultLearnRate);
    t.optimizer = call_kw(adam, kKwLr, parameters, lr);

    // Both values are kept as the options give them, with no conversion.
    t.num_epochs = get(options, kMaxEpochs, kDefaultMaxEpochs);
    t.val_freq = get(options, kValidationFrequency, kDefaultValidationFrequency);

    // lr_scheduler = optim.lr_scheduler.StepLR(optimizer,
    //     step_size=options.get("LearnRateDropPeriod", 10),
    //     gamma=options.get("LearnRateDropFactor", 0.95))
    Method step_lr = method(attr(global(id::optim), kLrScheduler), kStepLR);
    Object period = get(options, kLearnRateDropPeriod, kDefaultDropPeriod);
    Object factor = get(options, kLearnRateDropFactor, kDefaultDropFactor);
    // The schedule wraps t.optimizer, so it can only be built once the optimiser exists.
    t.lr_scheduler = call_kw(step_lr, kKwStepSizeGamma, t.optimizer, period, factor);

    // Each list is replaced with a new empty one, so anything `history` held before is dropped.
    history.train_losses = new_list();
    history.train_accuracies = new_list();
    history.val_losses = new_list();
    history.val_accuracies = new_list();

    // The structure is printed only after every step above has succeeded, so a set-up error
    // surfaces before any output.
    print_line(kModelStructure);
    print_line(t.model);
    return t;
}

}  // namespace duzer
