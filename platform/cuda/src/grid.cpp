// Runs kernel grids on the CPU: one launch at a time, its blocks (or the ranges of a
// CPU backend) shared out in chunks between the launching thread and a pool of one
// worker per further core.
#include "cuda_standin/grid.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cuda_standin/keywords.h"
#include "device_state.h"

thread_local uint3 blockIdx;
thread_local uint3 threadIdx;
thread_local dim3 blockDim;
thread_local dim3 gridDim;

using namespace cuda_standin;

namespace {

// One launch as a range of items [0, count), handed out in chunks of `chunk` items.
struct Job {
    CudaStandinRangeFunction run;
    void* context;
    unsigned long long count;
    unsigned long long chunk;
    std::atomic<unsigned long long> next{0};
};

void runChunks(Job& job)
{
    for (;;) {
        const unsigned long long first = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
        if (first >= job.count)
            return;
        job.run(job.context, first, std::min(first + job.chunk, job.count));
    }
}

// A grid launch as a range of flat block indices.
struct GridRange {
    CudaStandinBlockFunction runBlock;
    void* context;
    dim3 grid, block;

    static void run(void* self, unsigned long long first, unsigned long long end)
    {
        const auto& g = *static_cast<GridRange*>(self);
        const unsigned long long perPlane = static_cast<unsigned long long>(g.grid.x) * g.grid.y;
        for (unsigned long long i = first; i < end; ++i) {
            const uint3 b{static_cast<unsigned>(i % g.grid.x), static_cast<unsigned>(i / g.grid.x % g.grid.y),
                          static_cast<unsigned>(i / perPlane)};
            g.runBlock(g.context, b, g.grid, g.block);
        }
    }
};

class BlockPool {
public:
    BlockPool()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < cores; ++i)
            workers_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "cuda-blocks");
                work();
            });
    }

    ~BlockPool()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_)
            w.join();
    }

    // About eight chunks per thread, so a thread slowed by others' work (the station's
    // own threads share these cores) leaves its share to the rest; each chunk a
    // multiple of `alignment` items.
    void run(Job& job, unsigned long long alignment)
    {
        std::lock_guard launchLock(launchMutex_);  // one grid at a time, as one GPU queue
        const unsigned long long participants = workers_.size() + 1;
        const unsigned long long share = job.count / (participants * 8) / alignment * alignment;
        job.chunk = std::max(alignment, share);
        if (workers_.empty() || job.count <= job.chunk) {
            runChunks(job);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            busy_ = workers_.size();
            ++generation_;
        }
        wake_.notify_all();
        runChunks(job);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        job_ = nullptr;
    }

private:
    void work()
    {
        unsigned long long seen = 0;
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_)
                    return;
                seen = generation_;
                job = job_;
            }
            runChunks(*job);
            std::lock_guard lock(mutex_);
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::mutex launchMutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Job* job_ = nullptr;
    std::size_t busy_ = 0;
    unsigned long long generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

BlockPool& pool()
{
    static BlockPool p;
    return p;
}

bool validShape(dim3 grid, dim3 block)
{
    const unsigned long long threads = static_cast<unsigned long long>(block.x) * block.y * block.z;
    return grid.x && grid.y && grid.z && block.x && block.y && block.z && threads <= 1024 && block.z <= 64 &&
           grid.x <= 0x7FFFFFFFu && grid.y <= 65535 && grid.z <= 65535;
}

// Checks the launch as a GPU does, in its order, then runs [0, count) on the pool.
cudaError_t launch(dim3 grid, dim3 block, cudaStream_t stream, unsigned long long count,
                   unsigned long long alignment, CudaStandinRangeFunction run, void* context)
{
    ensureContext();
    if (const int fault = takeFault("cudaLaunchKernel"))
        return recordError(static_cast<cudaError_t>(fault));
    if (!validShape(grid, block))
        return recordError(cudaErrorInvalidConfiguration);
    if (!isValidStream(stream))
        return recordError(cudaErrorInvalidResourceHandle);
    if (const int fault = takeFault("kernelExecution")) {
        setPendingError(static_cast<cudaError_t>(fault));
        return cudaSuccess;
    }
    Job job;
    job.run = run;
    job.context = context;
    job.count = count;
    pool().run(job, std::max(1ull, alignment));
    return cudaSuccess;
}

} // namespace

extern "C" cudaError_t cudaStandinLaunchGrid(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                                             CudaStandinBlockFunction runBlock, void* context)
{
    (void)sharedBytes;  // the station's kernels use no shared memory
    GridRange range{runBlock, context, grid, block};
    return launch(grid, block, stream, static_cast<unsigned long long>(grid.x) * grid.y * grid.z, 1, GridRange::run,
                  &range);
}

extern "C" cudaError_t cudaStandinLaunchRanges(dim3 grid, dim3 block, cudaStream_t stream, unsigned long long count,
                                               unsigned long long alignment, CudaStandinRangeFunction run,
                                               void* context)
{
    return launch(grid, block, stream, count, alignment, run, context);
}
