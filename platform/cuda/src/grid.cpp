// Runs kernel grids on the CPU: one launch at a time, its blocks shared out in chunks
// between the launching thread and a pool of one worker per further core.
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

struct Job {
    CudaStandinBlockFunction runBlock;
    void* context;
    dim3 grid, block;
    unsigned long long blocks;
    unsigned long long chunk;
    std::atomic<unsigned long long> next{0};
};

void runChunks(Job& job)
{
    const unsigned long long perPlane = static_cast<unsigned long long>(job.grid.x) * job.grid.y;
    for (;;) {
        const unsigned long long first = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
        if (first >= job.blocks)
            return;
        const unsigned long long last = std::min(first + job.chunk, job.blocks);
        for (unsigned long long i = first; i < last; ++i) {
            const uint3 b{static_cast<unsigned>(i % job.grid.x), static_cast<unsigned>(i / job.grid.x % job.grid.y),
                          static_cast<unsigned>(i / perPlane)};
            job.runBlock(job.context, b, job.grid, job.block);
        }
    }
}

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

    void run(Job& job)
    {
        std::lock_guard launchLock(launchMutex_);  // one grid at a time, as one GPU queue
        const unsigned long long participants = workers_.size() + 1;
        job.chunk = std::max<unsigned long long>(1, job.blocks / (participants * 8));
        if (workers_.empty() || job.blocks <= job.chunk) {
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

} // namespace

extern "C" cudaError_t cudaStandinLaunchGrid(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                                             CudaStandinBlockFunction runBlock, void* context)
{
    (void)sharedBytes;  // the station's kernels use no shared memory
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
    job.runBlock = runBlock;
    job.context = context;
    job.grid = grid;
    job.block = block;
    job.blocks = static_cast<unsigned long long>(grid.x) * grid.y * grid.z;
    pool().run(job);
    return cudaSuccess;
}
