// Device choice: both operands of the GPU test are always evaluated.
#include "pipeline/device.h"

#include "records/names.h"

namespace duzer {

using namespace interp;

namespace {
const Identifier kDeviceSel{"deviceSel"}, kGpu{"gpu"}, kCuda{"cuda"}, kIsAvailable{"is_available"},
    kCurrentDevice{"current_device"}, kGetDeviceName{"get_device_name"};
const Text kCudaPrefix{"cuda:"}, kNameSeparator{"---"}, kGpuDeviceLabel{"当前设备为："},
    kCpuDeviceLine{"当前设备为cpu"},
    kGpuHint{"如果选择使用gpu但显示使用CPU，可能是硬件设备不可用。可以参考下述链接解决:"},
    kGpuHelpInstall{"https://pytorch.org/get-started/locally/"},
    kGpuHelpCuda{"https://pytorch.org/docs/stable/notes/cuda.html"};
}  // namespace

Object choose_device(py::handle setting) {
    // if (setting.get("deviceSel", "gpu") == "gpu") & torch.cuda.is_available():
    // (each value dropped once the operation that takes it is done)
    bool use_gpu;
    {
        Object wants_gpu;
        {
            // A setting without `deviceSel` counts as asking for the GPU, because of the default.
            Object selected = get(setting, kDeviceSel, kGpu);
            wants_gpu = eq(selected, kGpu);
        }
        // `torch.cuda.is_available()` is called even when the CPU was chosen, because `&` does not
        // short-circuit. For example, `{"deviceSel": "cpu"}` gives `False & True`, which is false.
        Object available = call_method(attr(global(id::torch), kCuda), kIsAvailable);
        Object both = bit_and(wants_gpu, available);
        wants_gpu = Object();
        available = Object();
        use_gpu = truth(both);
    }
    Object dev;
    if (use_gpu) {
        // dev = "cuda:" + str(torch.cuda.current_device())
        Object index = call_method(attr(global(id::torch), kCuda), kCurrentDevice);
        Object index_text = str_of(index);
        dev = add(kCudaPrefix, index_text);
        // print("当前设备为：" + dev + "---" + torch.cuda.get_device_name(0))
        Object line = add(kGpuDeviceLabel, dev);
        line = add(line, kNameSeparator);
        // The printed name is always device 0's, whichever index `current_device` returned.
        Object name = call_method(attr(global(id::torch), kCuda), kGetDeviceName, lit::zero);
        line = add(line, name);
        print_line(line);
    } else {
        dev = borrow(id::cpu);
        print_line(kCpuDeviceLine);
        // if setting.get("deviceSel") == "gpu":
        if (equals(get(setting, kDeviceSel), kGpu)) {
            print_line(kGpuHint);
            print_line(kGpuHelpInstall);
            print_line(kGpuHelpCuda);
        }
    }
    // device = torch.device(dev)
    Method torch_device = method(global(id::torch), id::device);
    // `dev` is a str in both branches, and `torch.device` turns it into the returned device
    // object.
    return call(torch_device, dev);
}

}  // namespace duzer
