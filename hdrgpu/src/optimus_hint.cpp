// NVIDIA's Optimus hint: a process that loads this library runs its CUDA work on the
// discrete GPU of a hybrid-graphics machine.
#include "hdrgpu.h"

extern "C" {
HDRGPU_API int NvOptimusEnablementCuda = 1;
}
