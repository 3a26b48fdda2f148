// The one way kernels are launched. nvcc gets a real <<<>>> launch; g++ gets the
// stand-in's grid runner, which runs every thread of every block on the CPU.
// Like <<<>>>, a launch reports its error through cudaGetLastError.
#pragma once

#include "kelmora_cuda.h"

#if !defined(KELMORA_CUDA)
#include <tuple>
#include <type_traits>

#include "cuda_standin/grid.h"
#endif

namespace kelmora {

template <typename... Params, typename... Args>
void launchKernel(void (*kernel)(Params...), dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                  Args... args)
{
#if defined(KELMORA_CUDA)
    kernel<<<grid, block, sharedBytes, stream>>>(args...);
#else
    struct Launch {
        void (*kernel)(Params...);
        std::tuple<Params...> args;
    } launch{kernel, std::tuple<Params...>(args...)};
    auto runBlock = [](void* context, uint3 b, dim3 g, dim3 shape) {
        auto& l = *static_cast<Launch*>(context);
        blockIdx = b;
        gridDim = g;
        blockDim = shape;
        for (unsigned z = 0; z < shape.z; ++z)
            for (unsigned y = 0; y < shape.y; ++y)
                for (unsigned x = 0; x < shape.x; ++x) {
                    threadIdx = uint3{x, y, z};
                    std::apply(l.kernel, l.args);
                }
    };
    cudaStandinLaunchGrid(grid, block, sharedBytes, stream, runBlock, &launch);
#endif
}

#if !defined(KELMORA_CUDA)
// CPU-only launch for a kernel's CPU backend: the checks and stream rules of a launch of
// `grid` x `block`, but the work is the range [0, count), handed to
// `perRange(first, end)` in chunks aligned to `alignment` items, spread over the cores.
template <typename PerRange>
void launchRanges(dim3 grid, dim3 block, cudaStream_t stream, unsigned long long count, unsigned long long alignment,
                  PerRange&& perRange)
{
    using Fn = std::remove_reference_t<PerRange>;
    auto run = [](void* context, unsigned long long first, unsigned long long end) {
        (*static_cast<Fn*>(context))(first, end);
    };
    cudaStandinLaunchRanges(grid, block, stream, count, alignment, run, &perRange);
}
#endif

} // namespace kelmora
