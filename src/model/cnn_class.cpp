// Class creation for `CNN`, as a class statement inside FunClassCNNs makes it.
#include "interp/classdef.h"
#include "model/cnn.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {
const Identifier kModule{"Module"};
// The qualified names place the class and its methods inside a function named FunClassCNNs. The
// two docstrings keep the newline and indentation that a class body's source gives them.
const Text kClassQualname{"FunClassCNNs.<locals>.CNN"},
    kInitQualname{"FunClassCNNs.<locals>.CNN.__init__"},
    kProbeQualname{"FunClassCNNs.<locals>.CNN.get_conv_output_size"},
    kForwardQualname{"FunClassCNNs.<locals>.CNN.forward"},
    kProbeDoc{"\n            计算卷积层输出的特征图大小\n            "},
    kForwardDoc{"\n            前向传播\n            "};
}  // namespace

// `nn.Module` is looked up on every call, so each call's class is built on whatever the global
// `nn` holds at that moment.
Object define_cnn_class(py::handle scope) {
    // class CNN(nn.Module):
    Object module_base = attr(global(id::nn), kModule);
    Object bases = new_tuple(module_base);
    ClassBody body = begin_class(id::CNN, kClassQualname, bases);
    // `__init__` and `get_conv_output_size` close over the call scope, which holds `CNN`, `dataX`
    // and the device. `forward` reads nothing from it, so it gets no scope.
    Object init = new_function(kCnnInit, kInitQualname, Py_None, scope.ptr());
    setitem(body.namespace_, id::__init__, init);
    Object probe = new_function(kCnnProbe, kProbeQualname, kProbeDoc, scope.ptr());
    setitem(body.namespace_, id::get_conv_output_size, probe);
    Object forward = new_function(kCnnForward, kForwardQualname, kForwardDoc, nullptr);
    setitem(body.namespace_, id::forward, forward);
    return finish_class(body);
}

}  // namespace duzer
