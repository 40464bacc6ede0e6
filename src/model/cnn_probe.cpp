// `CNN.get_conv_output_size`: the feature-size probe that sizes the first
// fully connected layer, one zero sample pushed through the convolution stack.
#include "model/cnn.h"
#include "model/layers.h"
#include "records/call_scope.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {

const Identifier kZeros{"zeros"}, kProd{"prod"};
const SliceFrom kFromSecond{1};

struct ProbeParam {
    enum Index : size_t { self, count };
};
constexpr OrderedNames<ProbeParam::count> kProbeParams{{{ProbeParam::self, id::self}}};

Object cnn_probe(Function &fn, PyObject *const *args) {
    py::handle self = args[ProbeParam::self];
    Scope &scope = as_scope(fn.scope);
    // x = torch.zeros(1, *dataX.shape[1:])
    Object zeros = attr(global(id::torch), kZeros);
    Object zeros_args = new_list();
    append(zeros_args, lit::one);
    Object sample_shape = attr(scope.get(CallScope::dataX), id::shape);
    Object tail = getitem(sample_shape, kFromSecond);
    extend(zeros_args, tail);
    Object x = call_unpacked(zeros, zeros_args);
    // x = x.to(device)
    x = to_device(x, scope);
    // for conv_layer in self.conv_layers: x = conv_layer(x)
    x = run_through(attr(self, id::conv_layers), std::move(x));
    // for pool_layer in self.pool_layers: x = pool_layer(x)
    x = run_through(attr(self, id::pool_layers), std::move(x));
    // return np.prod(x.shape[1:])
    Method prod = method(global(id::np), kProd);
    Object shape = attr(x, id::shape);
    Object features = getitem(shape, kFromSecond);
    return call(prod, features);
}

}  // namespace

const FunctionSpec kCnnProbe{id::get_conv_output_size, kProbeParams, cnn_probe};

}  // namespace duzer
