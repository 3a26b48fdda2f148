/*
 * Maps a station's image ring read-only and hands its images to one reader in delivery order. open
 * checks the object's type, owner, mode, size, magic and layout before it keeps the mapping. lend
 * takes the next whole image by its slot's sequence word, and otherwise sleeps on the futex word.
 * next copies a lent image and asks intact afterwards. intact checks the slot of number_, so it
 * only answers for the lend just made; missed_ grows in both.
 */
#include "shm_ring_reader.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "shm_ring_layout.h"

namespace {

const shm_ring::RingHeader& ringHeader(void* base) { return *shm_ring::header(base); }

} // namespace

std::string ShmRingReader::open(const std::string& name)
{
    // A reader reopened drops its old mapping first, so a failed open leaves it closed.
    close();
    if (!shm_ring::validName(name.c_str()))
        return "'" + name + "' is no shared-memory ring name (1 to 200 letters, digits, '.', '_' or '-')";
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        // errno is saved because building the message may change it, and the caller reads ENOENT
        // from it.
        const int error = errno;
        std::string why = "cannot open the shared-memory ring " + name + ": " + std::strerror(error);
        errno = error;
        return why;
    }
    struct stat st{};
    std::string refusal;
    bool beingMade = false;  // its station has made the object, not yet the header
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = "the shared-memory ring " + name + " is not a shared-memory object";
    else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        refusal = "the shared-memory ring " + name + " belongs to another user or is open to others: it is not "
                                                     "a station's of this user";
    else if ((beingMade = st.st_size < static_cast<off_t>(shm_ring::headerBytes)))
        refusal = "the shared-memory ring " + name + " is still being made: try again";
    void* base = MAP_FAILED;
    if (refusal.empty()) {
        // The whole object is mapped, not the computed layout size, so munmap later gets the same
        // length.
        base = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED)
            refusal = "cannot map the shared-memory ring " + name + ": " + std::strerror(errno);
    }
    if (refusal.empty()) {
        const shm_ring::RingHeader& h = ringHeader(base);
        // For example, 1920 x 1080 x 3 channels x 4 bytes gives 24,883,200 bytes.
        const std::uint64_t expected = std::uint64_t{h.width} * h.height * h.channels * sizeof(float);
        // This acquire load pairs with the station's release store of magic, so every field read
        // after it is the finished header.
        if ((beingMade = h.magic.load(std::memory_order_acquire) != shm_ring::magic))
            refusal = "the shared-memory ring " + name + " is still being made, or is no station's ring: try again";
        else if (h.version != shm_ring::layoutVersion || h.sampleType != shm_ring::sampleFloat32 ||
                 h.channels != 3 || h.imageBytes != expected || h.slotCount < 1 || h.slotCount > shm_ring::maxSlots ||
                 h.slotStride < h.imageBytes ||
                 shm_ring::headerBytes + h.slotCount * h.slotStride > static_cast<std::uint64_t>(st.st_size))
            refusal = "the shared-memory ring " + name + " has a layout this reader does not know (version " +
                      std::to_string(h.version) + "): use the reader of the station's own version";
    }
    if (!refusal.empty()) {
        if (base != MAP_FAILED)
            munmap(base, static_cast<std::size_t>(st.st_size));
        ::close(fd);
        // EAGAIN tells the caller that a retry may succeed; every other refusal is EINVAL.
        errno = beingMade ? EAGAIN : EINVAL;
        return refusal;
    }
    fd_ = fd;
    base_ = base;
    bytes_ = static_cast<std::size_t>(st.st_size);
    // A reader starts with the next image the station delivers.
    number_ = ringHeader(base).published.load(std::memory_order_acquire);
    missed_ = 0;
    return {};
}

void ShmRingReader::close()
{
    if (!base_)
        return;
    munmap(base_, bytes_);
    ::close(fd_);
    base_ = nullptr;
    fd_ = -1;
}

// These return 0 while no ring is open.
std::uint32_t ShmRingReader::width() const { return base_ ? ringHeader(base_).width : 0; }
std::uint32_t ShmRingReader::height() const { return base_ ? ringHeader(base_).height : 0; }
std::size_t ShmRingReader::imageBytes() const { return base_ ? ringHeader(base_).imageBytes : 0; }

bool ShmRingReader::writerGone() const
{
    const shm_ring::RingHeader& h = ringHeader(base_);
    if (h.closed.load(std::memory_order_acquire))
        return true;
    struct stat st{};
    // Removed by its station, or the station was killed.
    return (fstat(fd_, &st) == 0 && st.st_nlink == 0) || (kill(h.writerPid, 0) != 0 && errno == ESRCH);
}

ShmRingReader::Result ShmRingReader::next(void* out)
{
    const void* image = nullptr;
    while (lend(image) == Image) {
        std::memcpy(out, image, imageBytes());
        // The copy counts only if the slot still holds this image afterwards; otherwise the loop
        // lends the next one.
        if (intact())
            return Image;
    }
    return End;
}

bool ShmRingReader::intact()
{
    if (!base_ || number_ == 0)  // nothing lent
        return false;
    // The fence keeps the image reads before the sequence load, so an overwrite during the copy
    // shows in the word.
    std::atomic_thread_fence(std::memory_order_acquire);
    const auto& h = ringHeader(base_);
    // With 4 slots, image 6 is in slot 1 and is whole when the word is 12.
    const auto i = static_cast<std::uint32_t>((number_ - 1) % h.slotCount);
    if (shm_ring::slot(base_, i)->sequence.load(std::memory_order_relaxed) == 2 * number_)
        return true;
    ++missed_;  // overwritten while it was used
    return false;
}

ShmRingReader::Result ShmRingReader::lend(const void*& image)
{
    if (!base_)
        return End;
    auto& h = *shm_ring::header(base_);
    for (;;) {
        // wake is read before published: if an image arrives after the check, wake has changed and
        // FUTEX_WAIT returns at once instead of sleeping.
        const std::uint32_t wake = h.wake.load(std::memory_order_acquire);
        const std::uint64_t published = h.published.load(std::memory_order_acquire);
        if (published > number_) {
            std::uint64_t n = number_ + 1;
            // With number_ 3, published 10 and 4 slots, images 4 to 9 count as missed (6) and
            // image 10 is taken.
            if (published - n >= h.slotCount) {  // fallen behind: the newest is the safest to take
                missed_ += published - n;
                n = published;
            }
            const auto i = static_cast<std::uint32_t>((n - 1) % h.slotCount);
            // number_ advances before the check, so a failed check moves the next try on to the
            // following image.
            number_ = n;
            if (shm_ring::slot(base_, i)->sequence.load(std::memory_order_acquire) == 2 * n) {
                image = shm_ring::slotImage(base_, h, i);
                return Image;
            }
            ++missed_;  // overwritten before it could be taken
            continue;
        }
        // The station publishes its last image before it ends the ring: look once more.
        if (writerGone()) {
            // More images are still published: the loop goes back and takes them.
            if (h.published.load(std::memory_order_acquire) == number_)
                return End;
            continue;
        }
        // Woken with each image; every 100 ms also looks whether the station is still there.
        const timespec limit{0, 100'000'000};
        // FUTEX_WAIT returns at once when wake no longer equals the value read, or after the 100
        // ms limit.
        syscall(SYS_futex, &h.wake, FUTEX_WAIT, wake, &limit, nullptr, 0);
    }
}
