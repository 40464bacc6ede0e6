// Min-max scaling with one minimum and one maximum over all values.
#include "pipeline/scaling.h"

#include "records/call_scope.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {
const Identifier kMinmax{"minmax"}, kMin{"min"};
}  // namespace

Object scale_samples(const Scope &vars, py::handle setting) {
    // if setting.get("minmax", True): (the value dropped after its test)
    {
        Object minmax = get(setting, kMinmax, Py_True);
        if (!truth(minmax)) return {};
    }
    // dataX = (dataX - np.min(dataX)) / (np.max(dataX) - np.min(dataX))
    // The minimum is computed twice, as the expression does: keep both calls.
    Object dataX = vars.get(CallScope::dataX);
    Object shifted;
    {
        Method np_min = method(global(id::np), kMin);
        Object minimum = call(np_min, dataX);
        shifted = subtract(dataX, minimum);
    }
    Object span;
    {
        Method np_max = method(global(id::np), id::max);
        Object maximum = call(np_max, dataX);
        Method np_min = method(global(id::np), kMin);
        Object minimum = call(np_min, dataX);
        span = subtract(maximum, minimum);
    }
    // Constant samples have no range: they scale to zeros (dividing by 1),
    // not to NaN, as scikit-learn's MinMaxScaler treats a zero range.
    if (equals(span, lit::zero)) span = borrow(lit::one);
    return true_divide(shifted, span);
}

}  // namespace duzer
