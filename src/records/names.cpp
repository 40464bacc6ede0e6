// The shared names and literals, made when the module executes.
#include "records/names.h"

namespace duzer {

namespace id {
// Each identifier is built once when the module executes and is shared by every stage that names
// it. A name that two or more files use belongs here and in the extern list of names.h, while a
// constant that one file alone uses stays in that file.
const Identifier np{"np"};
const Identifier torch{"torch"};
const Identifier nn{"nn"};
const Identifier optim{"optim"};
const Identifier DataLoader{"DataLoader"};
const Identifier TensorDataset{"TensorDataset"};
const Identifier train_test_split{"train_test_split"};
const Identifier accuracy_score{"accuracy_score"};
const Identifier recall_score{"recall_score"};
const Identifier precision_score{"precision_score"};
const Identifier confusion_matrix{"confusion_matrix"};
const Identifier plt{"plt"};
const Identifier sns{"sns"};
const Identifier to{"to"};
const Identifier max{"max"};
const Identifier shape{"shape"};
const Identifier size{"size"};
const Identifier item{"item"};
const Identifier cpu{"cpu"};
const Identifier eval{"eval"};
const Identifier no_grad{"no_grad"};
const Identifier device{"device"};
const Identifier CNN{"CNN"};
const Identifier conv_layers{"conv_layers"};
const Identifier pool_layers{"pool_layers"};
const Identifier fc_layers{"fc_layers"};
const Identifier get_conv_output_size{"get_conv_output_size"};
const Identifier forward{"forward"};
const Identifier __init__{"__init__"};
const Identifier dataX{"dataX"};
const Identifier cLayer{"cLayer"};
const Identifier poolingLayer{"poolingLayer"};
const Identifier fcLayer{"fcLayer"};
const Identifier self{"self"};
}  // namespace id

namespace lit {
// Integer zero is the value that `span`, and `(epoch + 1) % val_freq`, are compared with. Integer
// one is the divisor that replaces a zero range and the dimension passed to `torch.max`.
const interp::Int zero{0};
const interp::Int one{1};
const interp::Int two{2};
const interp::Int three{3};
const interp::Int four{4};
const interp::Int minus_one{-1};
// `0.0` starts each summed loss, so the running total is a float from the first `+=`.
const interp::Float zero_float{0.0};
}  // namespace lit

namespace builtin {
// print_line calls print through this constant, and range builds both the epoch loop and the x
// positions of the figures.
const interp::Builtin print{"print"};
const interp::Builtin range{"range"};
const interp::Builtin super{"super"};
}  // namespace builtin

}  // namespace duzer
