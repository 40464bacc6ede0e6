// The loop over a layer list.
#include "model/layers.h"

#include "interp/call.h"

namespace duzer {

interp::Object run_through(py::handle layers, interp::Object x) {
    interp::Object it = interp::get_iter(layers);
    while (interp::Object layer = interp::next(it)) x = interp::call(layer, x);
    return x;
}

}  // namespace duzer
