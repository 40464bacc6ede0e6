// `CNN.forward`: the convolution stack, flattening, the fully connected stack.
#include "model/cnn.h"
#include "model/layers.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {

const Identifier kView{"view"}, kX{"x"};

struct ForwardParam {
    enum Index : size_t { self, x, count };
};
constexpr OrderedNames<ForwardParam::count> kForwardParams{
    {{ForwardParam::self, id::self}, {ForwardParam::x, kX}}};

Object cnn_forward(Function &, PyObject *const *args) {
    py::handle self = args[ForwardParam::self];
    Object x = borrow(args[ForwardParam::x]);
    // for layer in self.conv_layers: x = layer(x)
    x = run_through(attr(self, id::conv_layers), std::move(x));
    // x = x.view(x.size(0), -1)
    Method view = method(x, kView);
    Object batch = call_method(x, id::size, lit::zero);
    x = call(view, batch, lit::minus_one);
    // for fc_layer in self.fc_layers: x = fc_layer(x)
    return run_through(attr(self, id::fc_layers), std::move(x));
}

}  // namespace

const FunctionSpec kCnnForward{id::forward, kForwardParams, cnn_forward};

}  // namespace duzer
