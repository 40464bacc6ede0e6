// The layout of the call scope, and moving a value to its device.
#include "records/call_scope.h"

#include "interp/call.h"
#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {

constexpr OrderedNames<CallScope::count> kVariables{
    {{CallScope::CNN, id::CNN}, {CallScope::dataX, id::dataX}, {CallScope::device, id::device}}};
constexpr ScopeLayout kLayout{kVariables};

}  // namespace

Object new_call_scope() {
    return new_scope(kLayout);
}

Object to_device(py::handle x, const Scope &vars) {
    Method to = method(x, id::to);
    Object device = vars.get(CallScope::device);
    return call(to, device);
}

}  // namespace duzer
