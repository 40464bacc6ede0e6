// The loop over a layer list.
#include "model/layers.h"

#include "interp/call.h"

namespace duzer {

Object run_through(py::handle layers, Object x) {
    Object it = interp::get_iter(layers);
    while (Object layer = interp::next(it)) x = interp::call(layer, x);
    return x;
}

}  // namespace duzer
