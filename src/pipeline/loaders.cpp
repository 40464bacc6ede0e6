// Data preparation after the device is known.
#include "pipeline/loaders.h"

#include "interp/unpack.h"
#include "records/call_scope.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {
const Identifier kTensor{"tensor"}, kFloat32{"float32"}, kLong{"long"},
    kMiniBatchSize{"MiniBatchSize"};
const KeywordNames kKwDtype{"dtype"};
const KeywordNames kKwTestSizeRandomState{"test_size", "random_state"};
const KeywordNames kKwBatchSize{"batch_size"};
const KeywordNames kKwBatchSizeShuffle{"batch_size", "shuffle"};
const Int kRandomState{42}, kDefaultBatchSize{128};

/// `torch.tensor(values, dtype=torch.<dtype>).to(device)`.
Object tensor_on_device(py::handle values, PyObject *dtype_name, const Scope &vars) {
    Method tensor = method(global(id::torch), kTensor);
    Object dtype = attr(global(id::torch), dtype_name);
    Object converted = call_kw(tensor, kKwDtype, values, dtype);
    return to_device(converted, vars);
}

}  // namespace

Object samples_to_device(const Scope &vars) {
    // dataX = torch.tensor(dataX, dtype=torch.float32).to(device)
    Object dataX = vars.get(CallScope::dataX);
    return tensor_on_device(dataX, kFloat32, vars);
}

PreparedData prepare_data(const Scope &vars, py::handle dataY, py::handle divideR,
                          py::handle options) {
    PreparedData out;
    // dataY = torch.tensor(dataY, dtype=torch.long).to(device)
    out.dataY = tensor_on_device(dataY, kLong, vars);

    // train_ratio, val_ratio, test_ratio = divideR
    auto [train_ratio, val_ratio, test_ratio] = unpack<3>(divideR);
    out.train_ratio = train_ratio;
    out.val_ratio = val_ratio;
    out.test_ratio = test_ratio;

    // train_test_split(dataX, dataY, test_size=1 - train_ratio, random_state=42)
    Object split = global(id::train_test_split);
    Object dataX = vars.get(CallScope::dataX);
    Object test_size = subtract(lit::one, train_ratio);
    Object first =
        call_kw(split, kKwTestSizeRandomState, dataX, out.dataY, test_size, kRandomState);
    auto [train_data, test_data, train_labels, test_labels] = unpack<4>(first);

    // train_test_split(test_data, test_labels,
    //                  test_size=test_ratio / (val_ratio + test_ratio), random_state=42)
    split = global(id::train_test_split);  // looked up afresh, as the procedure does
    Object rest = add(val_ratio, test_ratio);
    test_size = true_divide(test_ratio, rest);
    Object second =
        call_kw(split, kKwTestSizeRandomState, test_data, test_labels, test_size, kRandomState);
    auto [val_data, test_data_2, val_labels, test_labels_2] = unpack<4>(second);

    // TensorDataset is looked up afresh for each set, as the procedure does.
    Object dataset = global(id::TensorDataset);
    Object train_dataset = call(dataset, train_data, train_labels);
    dataset = global(id::TensorDataset);
    Object val_dataset = call(dataset, val_data, val_labels);
    dataset = global(id::TensorDataset);
    Object test_dataset = call(dataset, test_data_2, test_labels_2);

    // DataLoader(<set>, batch_size=options.get("MiniBatchSize", 128)[, shuffle=True])
    // Each loader looks DataLoader up and reads the option afresh, as the
    // procedure does: do not hoist either out of the three.
    Object loader = global(id::DataLoader);
    Object batch_size = get(options, kMiniBatchSize, kDefaultBatchSize);
    out.train_loader = call_kw(loader, kKwBatchSizeShuffle, train_dataset, batch_size, Py_True);
    loader = global(id::DataLoader);
    batch_size = get(options, kMiniBatchSize, kDefaultBatchSize);
    out.val_loader = call_kw(loader, kKwBatchSize, val_dataset, batch_size);
    loader = global(id::DataLoader);
    batch_size = get(options, kMiniBatchSize, kDefaultBatchSize);
    out.test_loader = call_kw(loader, kKwBatchSize, test_dataset, batch_size);
    return out;
}

}  // namespace duzer
