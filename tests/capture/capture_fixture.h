// A configured, calibrated station on the simulator's manual clock, with helpers to
// shoot exposure sets one at a time and to read the pipe as a consumer would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "capture_workers.h"
#include "station_fixture.h"

class CaptureTest : public StationTest {
protected:
    // Init and Sensor Transfer on the manual clock; the clock then stands still until
    // shootSets moves it.
    void calibrate(const CaptureParameters& p)
    {
        ASSERT_EQ(ZRSimUseManualClock(1), ZR_OK);
        init(p);
        ASSERT_EQ(dlg->captureState, Configured) << host.status();
        {
            ClockTicker ticker;
            dlg->OnBnClickedSensorTransfer();
        }
        ASSERT_EQ(dlg->captureState, ResponseReady) << host.status();
        host.clearHistory();
    }

    std::uint64_t handledSets() const { return dlg->job.acqQueued + dlg->job.acqDiscarded; }
    std::uint64_t finishedSets() const { return dlg->job.procDone + dlg->job.procDiscarded; }
    std::size_t queuedSets() const { return dlg->job.exposureSetQueue->size_approx(); }

    std::uint64_t framesWritten() const
    {
        ZRSimCounters c{};
        ZRSimGetCounters(dlg->board, &c);
        return c.framesWritten;
    }

    // Shoots `count` sets, each once the acquisition thread has handled the one before:
    // the clock moves in quarter periods until the board has written a whole set more,
    // so the sequencer's phase does not matter. With `waitForProcessing`, also waits
    // until each set has been delivered or refused.
    void shootSets(int count, bool waitForProcessing = true)
    {
        const double quarterMs = dlg->camera.sequencePeriod * 1000.0 / 4;
        const auto n = static_cast<std::uint64_t>(dlg->camera.exposureCount);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t handled = handledSets(), finished = finishedSets(), written = framesWritten();
            for (int step = 0; step < 12 && (framesWritten() == written || framesWritten() % n != 0); ++step)
                ZRSimAdvanceClock(quarterMs);
            ASSERT_TRUE(eventually([&] { return handledSets() > handled; })) << "set " << i << " never arrived";
            if (waitForProcessing && dlg->job.acqQueued > 0) {
                ASSERT_TRUE(eventually([&] { return finishedSets() > finished; })) << "set " << i << " never processed";
            }
        }
    }

    // With the reader paused, shoots sets one at a time until the delivery holds all the
    // images it can: the next set's image then waits in the queue until the reader reads.
    void fillDelivery()
    {
        for (std::size_t k = 0; k < hdrImagesInDelivery; ++k) {
            shootSets(1, false);
            ASSERT_TRUE(eventually([&] { return queuedSets() == 0; })) << "set " << k << " never left the queue";
        }
    }

    std::size_t imageBytes() const { return std::size_t{dlg->camera.frameSize} * 12; }

    // Start, whose pipe connect must fail with "Error: " line `reason`, leaving the capture stopped.
    void startRefusedAtConnect(const std::string& reason)
    {
        host.clearHistory();
        dlg->OnBnClickedStartCapture();
        EXPECT_EQ(dlg->captureState, Stopped);
        const auto history = host.statusHistory();
        ASSERT_GE(history.size(), 2u);
        EXPECT_EQ(history[history.size() - 2], "Failed to make connection on named pipe");
        EXPECT_EQ(history.back(), reason);
    }

    // How far an HDR image is from the scene's radiance of one set, over the pixels the
    // exposures saw well: the median of |ln(image / radiance)|. Small (noise and the
    // demosaic) for the image of that set; the scene's motion makes it large for any
    // other set, and a wrong scale makes it large for every set.
    double distanceToScene(const float* hdr, std::uint64_t setNumber) const
    {
        const int w = static_cast<int>(dlg->camera.xSize), h = static_cast<int>(dlg->camera.ySize);
        std::vector<float> truth(std::size_t(w) * h * 3);
        EXPECT_EQ(ZRSimSceneRadiance(dlg->board, setNumber, truth.data(), truth.size()), ZR_OK);
        const float middle = dlg->exposureTimes[dlg->exposureTimes.size() / 2];
        std::vector<float> distances;
        for (int y = 4; y < h - 4; ++y)
            for (int x = 4; x < w - 4; ++x)
                for (int k = 0; k < 3; ++k) {
                    const std::size_t i = (std::size_t(y) * w + x) * 3 + k;
                    if (truth[i] * middle >= 20 && truth[i] * middle <= 200)
                        distances.push_back(std::abs(std::log(hdr[i] / truth[i])));
                }
        if (distances.empty())
            return INFINITY;
        std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
        return distances[distances.size() / 2];
    }
};

// The consumer end of the pipe, on a thread of its own: opens it (which lets the
// station's connect return) and keeps whole images until the station disconnects.
class PipeReader {
public:
    PipeReader(const std::string& path, std::size_t imageBytes, bool startPaused = false)
        : imageBytes_(imageBytes), paused_(startPaused), thread_([this, path] { run(path); })
    {
    }
    ~PipeReader()
    {
        stop_ = true;
        resume();
        thread_.join();
    }
    void resume() { paused_ = false; }
    // Stops reading after the images read so far and closes its end.
    void leaveAfter(std::size_t images) { leaveAfter_ = images; }
    std::vector<std::vector<float>> images() const
    {
        std::lock_guard lock(mutex_);
        return images_;
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return images_.size();
    }
    bool sawPartialImage() const { return partial_; }
    // Bytes the station has written that the reader has not read.
    int pendingBytes() const
    {
        int n = 0;
        return fd_ >= 0 && ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
    }

private:
    void run(const std::string& path)
    {
        // The station makes the FIFO when Start begins: wait for it (bounded).
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 10000 && !stop_; ++tries) {
            fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (fd < 0)
            return;
        fd_ = fd;
        std::vector<float> image(imageBytes_ / sizeof(float));
        for (;;) {
            while (paused_ && !stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (count() >= leaveAfter_)
                break;
            std::size_t got = 0;
            auto* bytes = reinterpret_cast<char*>(image.data());
            // Polls, so that the reader can always be stopped; until the station
            // connects, an empty read is no end of stream.
            while (got < imageBytes_ && !stop_) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                const ssize_t n = read(fd, bytes + got, imageBytes_ - got);
                if (n > 0) {
                    got += static_cast<std::size_t>(n);
                    connected_ = true;
                } else if (n == 0 && connected_) {
                    break;
                } else if (n == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            if (got < imageBytes_) {
                partial_ = got > 0;
                break;
            }
            std::lock_guard lock(mutex_);
            images_.push_back(image);
        }
        fd_ = -1;
        close(fd);
    }

    std::size_t imageBytes_;
    std::atomic<bool> paused_;
    std::atomic<std::size_t> leaveAfter_{SIZE_MAX};
    std::atomic<bool> partial_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> fd_{-1};
    bool connected_ = false;
    mutable std::mutex mutex_;
    std::vector<std::vector<float>> images_;
    std::thread thread_;
};
