#include "shm_ring_writer.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shm_ring_layout.h"

namespace {

std::string objectName(const std::string& name) { return "/" + name; }

std::string remedy(const std::string& name)
{
    return ": remove /dev/shm/" + name + ", or choose another ring name";
}

// Opens a fresh ring object, replacing one whose station has died. -1 with `refusal`
// set when the name is taken.
int createObject(const std::string& name, std::string& refusal)
{
    const std::string object = objectName(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // shm_open never follows a symbolic link, and O_EXCL makes the object ours.
        const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
        const int old = shm_open(object.c_str(), O_RDWR, 0);
        if (old < 0)
            continue;  // removed meanwhile: create it again
        struct stat st{};
        if (fstat(old, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            refusal = "the shared-memory ring " + name + " belongs to user " + std::to_string(st.st_uid) +
                      ", not to this user (" + std::to_string(geteuid()) + ")" + remedy(name);
            ::close(old);
            return -1;
        }
        // A running station holds its ring's lock; a ring being made has no header yet.
        const bool held = flock(old, LOCK_EX | LOCK_NB) != 0;
        if (held || st.st_size < static_cast<off_t>(shm_ring::headerBytes)) {
            refusal = "the shared-memory ring " + name +
                      " is in use by another station: stop that station, or choose another ring name";
            ::close(old);
            return -1;
        }
        shm_unlink(object.c_str());  // its station died: replace it
        ::close(old);
    }
    refusal = "cannot make the shared-memory ring " + name + ": " + std::strerror(errno) + remedy(name);
    return -1;
}

} // namespace

std::string ShmRingWriter::open(const std::string& name, std::uint32_t width, std::uint32_t height,
                                std::uint32_t slots)
{
    close();
    if (!shm_ring::validName(name.c_str()))
        return "the shared-memory ring name '" + name +
               "' is not 1 to 200 letters, digits, '.', '_' or '-' (not starting with '.'): choose another";
    if (slots < 1 || slots > shm_ring::maxSlots)
        return "a shared-memory ring has 1 to " + std::to_string(shm_ring::maxSlots) + " slots, not " +
               std::to_string(slots);
    std::string refusal;
    const int fd = createObject(name, refusal);
    if (fd < 0)
        return refusal;
    const std::uint64_t imageBytes = std::uint64_t{width} * height * 3 * sizeof(float);
    const std::uint64_t stride = (imageBytes + 4095) / 4096 * 4096;
    const std::size_t bytes = shm_ring::headerBytes + slots * stride;
    void* base = MAP_FAILED;
    // fchmod: the umask may have taken bits away, never added any. fallocate takes the
    // room now: a full /dev/shm is refused here, never a SIGBUS on an image's write.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fchmod(fd, 0600) == 0 && fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0)
        base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        refusal = "cannot make the shared-memory ring " + name + " of " + std::to_string(bytes >> 20) +
                  " MB: " + std::strerror(errno) + " (is /dev/shm full?)";
        shm_unlink(objectName(name).c_str());
        ::close(fd);
        return refusal;
    }
    // The slots' pages are made now, not by the first images of the capture.
    std::memset(static_cast<unsigned char*>(base) + shm_ring::headerBytes, 0, slots * stride);
    shm_ring::RingHeader& h = *shm_ring::header(base);
    h.version = shm_ring::layoutVersion;
    h.width = width;
    h.height = height;
    h.channels = 3;
    h.sampleType = shm_ring::sampleFloat32;
    h.slotCount = slots;
    h.imageBytes = imageBytes;
    h.slotStride = stride;
    h.writerPid = static_cast<std::int32_t>(getpid());
    h.magic.store(shm_ring::magic, std::memory_order_release);
    name_ = name;
    fd_ = fd;
    base_ = base;
    bytes_ = bytes;
    return {};
}

void* ShmRingWriter::beginImage(std::uint64_t number)
{
    if (!base_ || number == 0)
        return nullptr;
    shm_ring::RingHeader& h = *shm_ring::header(base_);
    const auto i = static_cast<std::uint32_t>((number - 1) % h.slotCount);
    // A reader that sees the odd word, or a word other than the one it saw before it
    // used the image, knows the image changed under it.
    shm_ring::slot(base_, i)->sequence.store(2 * number - 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return shm_ring::slotImage(base_, h, i);
}

bool ShmRingWriter::endImage(const void* image)
{
    if (!base_)
        return false;
    shm_ring::RingHeader& h = *shm_ring::header(base_);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(image),
                         first = reinterpret_cast<std::uintptr_t>(shm_ring::slotImage(base_, h, 0));
    if (at < first || (at - first) % h.slotStride != 0 || (at - first) / h.slotStride >= h.slotCount)
        return false;
    std::atomic<std::uint64_t>& sequence =
        shm_ring::slot(base_, static_cast<std::uint32_t>((at - first) / h.slotStride))->sequence;
    const std::uint64_t word = sequence.load(std::memory_order_relaxed);
    if (word % 2 == 0)
        return false;  // not being written
    const std::uint64_t number = (word + 1) / 2;
    sequence.store(word + 1, std::memory_order_release);
    h.published.store(number, std::memory_order_release);
    h.wake.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, &h.wake, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    return true;
}

void ShmRingWriter::close()
{
    if (!base_)
        return;
    shm_ring::RingHeader& h = *shm_ring::header(base_);
    h.closed.store(1, std::memory_order_release);
    h.wake.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, &h.wake, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    // Only if the name still leads to this ring: never another station's.
    const std::string object = objectName(name_);
    if (const int there = shm_open(object.c_str(), O_RDONLY, 0); there >= 0) {
        struct stat mine{}, theirs{};
        if (fstat(fd_, &mine) == 0 && fstat(there, &theirs) == 0 && mine.st_ino == theirs.st_ino)
            shm_unlink(object.c_str());
        ::close(there);
    }
    munmap(base_, bytes_);
    ::close(fd_);
    base_ = nullptr;
    fd_ = -1;
}
