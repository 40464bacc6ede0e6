// Seeding: torch first, then NumPy, each with the value read afresh.
#include "pipeline/seeding.h"

#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {
const Identifier kSeed{"seed"}, kManualSeed{"manual_seed"}, kRandom{"random"};
}  // namespace

void seed_generators(py::handle setting) {
    // if "seed" in setting and setting["seed"] != 0:
    // The seed is read afresh for each use, as the procedure reads it.
    if (!contains(kSeed, setting)) return;
    if (!not_equals(getitem(setting, kSeed), lit::zero)) return;
    // torch.manual_seed(setting["seed"])
    {
        Method manual_seed = method(global(id::torch), kManualSeed);
        Object seed = getitem(setting, kSeed);
        Object generator = call(manual_seed, seed);
        seed = Object();  // a call's argument is dropped before its result
    }
    // np.random.seed(setting["seed"])
    Method np_seed = method(attr(global(id::np), kRandom), kSeed);
    Object seed = getitem(setting, kSeed);
    Object none = call(np_seed, seed);
    seed = Object();
}

}  // namespace duzer
