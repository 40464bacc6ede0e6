// `CNN.__init__`: the convolution blocks and the fully connected stack, built
// from the layer tables in a fixed order (the order in which the layers draw
// their initial weights from torch's generator).
#include "model/cnn.h"
#include "records/call_scope.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {

const Identifier kAppend{"append"}, kModuleList{"ModuleList"}, kConv2d{"Conv2d"}, kReLU{"ReLU"},
    kMaxPool2d{"MaxPool2d"}, kAvgPool2d{"AvgPool2d"}, kLinear{"Linear"}, kNumClasses{"num_classes"};
const Text kNoPooling{"none"}, kMaxPooling{"maxPooling2dLayer"},
    kAveragePooling{"averagePooling2dLayer"};
const KeywordNames kKwKernelSizeStridePadding{"kernel_size", "stride", "padding"};

/// `table[i][k]`, subscripting twice so lists and arrays both serve.
Object field(Ref table, Ref i, PyObject *k) {
    Object row = getitem(table, i);
    return getitem(row, k);
}

/// A layer's window, read from one row of a layer table.
struct Window {
    Object kernel_size, stride, padding;
};

/// `(table[i][height], table[i][width])`, `table[i][3]` and `table[i][4]`, in
/// that order.
Window read_window(Ref table, Ref i, PyObject *height, PyObject *width) {
    Window w;
    Object kernel_height = field(table, i, height);
    Object kernel_width = field(table, i, width);
    w.kernel_size = new_tuple(kernel_height, kernel_width);
    w.stride = field(table, i, lit::three);
    w.padding = field(table, i, lit::four);
    return w;
}

/// `self.<list_name>.append(nn.ReLU())`.
void append_relu(py::handle self, PyObject *list_name) {
    Method append = method(attr(self, list_name), kAppend);
    Object relu = call_method(global(id::nn), kReLU);
    call(append, relu);
}

/// `self.fc_layers.append` and `nn.Linear`, looked up in that order before
/// the new layer's sizes are evaluated.
struct LinearSite {
    Method append;
    Method linear;
};

LinearSite look_up_linear_site(py::handle self) {
    Method append = method(attr(self, id::fc_layers), kAppend);
    Method linear = method(global(id::nn), kLinear);
    return {std::move(append), std::move(linear)};
}

/// `<append>(<Linear>(in_features, out_features)).to(device)`.
void append_linear(const LinearSite &site, Ref in_features, Ref out_features, const Scope &scope) {
    Object layer = call(site.linear, in_features, out_features);
    Object appended = call(site.append, layer);
    to_device(appended, scope);
}

/// One row of the convolution tables: Conv2d (on the device), ReLU, and the
/// pooling layer that the row's pool type names, if any.
void add_conv_block(py::handle self, const Scope &scope, Ref cLayer, Ref poolingLayer,
                    Py_ssize_t row) {
    Object i = index_object(row);
    Object in_channels;
    if (row == 0) {
        // in_channels = dataX.shape[1]
        Object shape = attr(scope.get(CallScope::dataX), id::shape);
        in_channels = getitem(shape, lit::one);
    } else {
        // in_channels = cLayer[i - 1][2]
        Object previous = index_object(row - 1);
        in_channels = field(cLayer, previous, lit::two);
    }
    Object out_channels = field(cLayer, i, lit::two);
    // kernel_size = (cLayer[i][0], cLayer[i][1]); stride = cLayer[i][3]; padding = cLayer[i][4]
    Window conv_window = read_window(cLayer, i, lit::zero, lit::one);
    {
        // self.conv_layers.append(nn.Conv2d(in_channels, out_channels, kernel_size,
        //                                   stride, padding).to(device))
        Method append = method(attr(self, id::conv_layers), kAppend);
        Method conv2d = method(global(id::nn), kConv2d);
        Object conv = call(conv2d, in_channels, out_channels, conv_window.kernel_size,
                           conv_window.stride, conv_window.padding);
        Object on_device = to_device(conv, scope);
        call(append, on_device);
    }
    // self.conv_layers.append(nn.ReLU())
    append_relu(self, id::conv_layers);

    // if poolingLayer[i][0] != "none":
    //     if poolingLayer[i][0] == "maxPooling2dLayer": ... MaxPool2d
    //     elif poolingLayer[i][0] == "averagePooling2dLayer": ... AvgPool2d
    // The pool type is read afresh for each test, as the procedure reads it:
    // do not hoist the reads.
    if (!not_equals(field(poolingLayer, i, lit::zero), kNoPooling)) return;
    PyObject *pool_class = nullptr;
    if (equals(field(poolingLayer, i, lit::zero), kMaxPooling)) {
        pool_class = kMaxPool2d;
    } else {
        if (!equals(field(poolingLayer, i, lit::zero), kAveragePooling)) return;
        pool_class = kAvgPool2d;
    }
    // self.conv_layers.append(nn.<pool_class>(
    //     kernel_size=(poolingLayer[i][1], poolingLayer[i][2]),
    //     stride=poolingLayer[i][3], padding=poolingLayer[i][4])).to(device)
    Method append = method(attr(self, id::conv_layers), kAppend);
    Method pool_cls = method(global(id::nn), pool_class);
    Window pool_window = read_window(poolingLayer, i, lit::one, lit::two);
    Object pool = call_kw(pool_cls, kKwKernelSizeStridePadding, pool_window.kernel_size,
                          pool_window.stride, pool_window.padding);
    Object appended = call(append, pool);
    to_device(appended, scope);
}

/// The hidden layers after the first: for i in range(1, len(fcLayer)):
/// `self.fc_layers.append(nn.Linear(fcLayer[i - 1], fcLayer[i])).to(device)`
/// and `self.fc_layers.append(nn.ReLU())`; the first one's ReLU before them.
void add_hidden_layers(py::handle self, py::handle fcLayer, const Scope &scope) {
    append_relu(self, id::fc_layers);
    const Py_ssize_t widths = length(fcLayer);
    for (Py_ssize_t k = 1; k < widths; ++k) {
        LinearSite site = look_up_linear_site(self);
        Object previous = index_object(k - 1);
        Object in_width = getitem(fcLayer, previous);
        Object current = index_object(k);
        Object out_width = getitem(fcLayer, current);
        append_linear(site, in_width, out_width, scope);
        append_relu(self, id::fc_layers);
    }
}

struct InitParam {
    enum Index : size_t { self, cLayer, poolingLayer, fcLayer, num_classes, count };
};
constexpr OrderedNames<InitParam::count> kInitParams{{{InitParam::self, id::self},
                                                      {InitParam::cLayer, id::cLayer},
                                                      {InitParam::poolingLayer, id::poolingLayer},
                                                      {InitParam::fcLayer, id::fcLayer},
                                                      {InitParam::num_classes, kNumClasses}}};

Object cnn_init(Function &fn, PyObject *const *args) {
    py::handle self = args[InitParam::self], cLayer = args[InitParam::cLayer],
               poolingLayer = args[InitParam::poolingLayer], fcLayer = args[InitParam::fcLayer],
               num_classes = args[InitParam::num_classes];
    const Scope &scope = as_scope(fn.scope);

    // super(CNN, self).__init__()
    Object cls = scope.get(CallScope::CNN);
    Object parent = call(builtin::super.ptr(), cls, self);
    call_method(parent, id::__init__);
    // self.conv_layers = nn.ModuleList(); self.pool_layers = nn.ModuleList()
    Object conv_layers = call_method(global(id::nn), kModuleList);
    set_attr(self, id::conv_layers, conv_layers);
    Object pool_layers = call_method(global(id::nn), kModuleList);
    set_attr(self, id::pool_layers, pool_layers);

    // for i in range(len(cLayer)):
    const Py_ssize_t conv_rows = length(cLayer);
    for (Py_ssize_t row = 0; row < conv_rows; ++row)
        add_conv_block(self, scope, cLayer, poolingLayer, row);

    // self.fc_layers = nn.ModuleList()
    Object fc_layers = call_method(global(id::nn), kModuleList);
    set_attr(self, id::fc_layers, fc_layers);

    // if len(fcLayer) == 0:
    //     self.fc_layers.append(nn.Linear(self.get_conv_output_size(), num_classes)).to(device)
    // else:
    //     self.fc_layers.append(nn.Linear(self.get_conv_output_size(), fcLayer[0])).to(device)
    //     ... hidden layers ...
    //     self.fc_layers.append(nn.Linear(fcLayer[-1], num_classes)).to(device)
    const bool no_hidden_layers = length(fcLayer) == 0;
    LinearSite site = look_up_linear_site(self);
    Object features = call_method(self, id::get_conv_output_size);
    if (no_hidden_layers) {
        append_linear(site, features, num_classes, scope);
    } else {
        Object width = getitem(fcLayer, lit::zero);
        append_linear(site, features, width, scope);
        add_hidden_layers(self, fcLayer, scope);
        site = look_up_linear_site(self);
        Object last_width = getitem(fcLayer, lit::minus_one);
        append_linear(site, last_width, num_classes, scope);
    }
    return borrow(Py_None);
}

}  // namespace

const FunctionSpec kCnnInit{id::__init__, kInitParams, cnn_init};

}  // namespace duzer
