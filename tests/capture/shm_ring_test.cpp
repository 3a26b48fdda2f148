// The shared-memory ring between a station and its readers: a reader takes only whole
// images and counts the ones it missed; a ring is this user's alone, one station's at a
// time, and a dead station's is replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shm_ring_layout.h"
#include "shm_ring_reader.h"
#include "shm_ring_writer.h"

namespace {

constexpr std::uint32_t width = 16, height = 8;
constexpr std::size_t words = width * height * 3;

// Image n holds n in every word: a torn or stale copy shows other words.
std::vector<float> image(std::uint32_t n) { return std::vector<float>(words, static_cast<float>(n)); }

// Image n written into its slot and published, as the station's merge and delivery do.
void publish(ShmRingWriter& writer, std::uint32_t n)
{
    void* slot = writer.beginImage(n);
    ASSERT_NE(slot, nullptr);
    std::memcpy(slot, image(n).data(), words * sizeof(float));
    ASSERT_TRUE(writer.endImage(slot));
}

class ShmRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = "kelmora-ring-test-" + std::to_string(getpid());
        shm_unlink(("/" + name).c_str());
    }
    void TearDown() override { shm_unlink(("/" + name).c_str()); }

    std::string path() const { return "/dev/shm/" + name; }

    // Runs `body` in a child process that ends without cleaning up, as a killed station.
    template <typename Body>
    void inDyingProcess(Body body)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string name;
};

TEST_F(ShmRing, AReaderThatFellBehindTakesTheNewestAndCountsTheRest)
{
    ShmRingWriter writer;
    ASSERT_EQ(writer.open(name, width, height, 2), "");
    publish(writer, 1);  // before the reader: neither taken nor missed
    ShmRingReader reader;
    ASSERT_EQ(reader.open(name), "");
    EXPECT_EQ(reader.width(), width);
    EXPECT_EQ(reader.height(), height);
    for (std::uint32_t n = 2; n <= 6; ++n)
        publish(writer, n);
    std::vector<float> got(words);
    ASSERT_EQ(reader.next(got.data()), ShmRingReader::Image);
    EXPECT_EQ(reader.number(), 6u);
    EXPECT_EQ(got, image(6));
    EXPECT_EQ(reader.missed(), 4u);
    publish(writer, 7);
    writer.close();
    ASSERT_EQ(reader.next(got.data()), ShmRingReader::Image) << "images published before the end are offered";
    EXPECT_EQ(got, image(7));
    EXPECT_EQ(reader.next(got.data()), ShmRingReader::End);
    EXPECT_FALSE(std::filesystem::exists(path())) << "the station removes its ring";
}

// A slot whose image is being replaced is never taken: the reader goes on to the next.
TEST_F(ShmRing, AnImageBeingOverwrittenIsMissedNotTaken)
{
    ShmRingWriter writer;
    ASSERT_EQ(writer.open(name, width, height, 2), "");
    ShmRingReader reader;
    ASSERT_EQ(reader.open(name), "");
    publish(writer, 1);
    publish(writer, 2);
    ASSERT_NE(writer.beginImage(3), nullptr);  // the station has begun to write image 3 over image 1
    std::vector<float> got(words);
    ASSERT_EQ(reader.next(got.data()), ShmRingReader::Image);
    EXPECT_EQ(reader.number(), 2u);
    EXPECT_EQ(got, image(2));
    EXPECT_EQ(reader.missed(), 1u);
}

// The station merges straight into a slot: the image is offered once it is ended, and
// a reader using it in place learns when it was overwritten meanwhile.
TEST_F(ShmRing, AnImageFilledInPlaceIsOfferedOnceEndedAndALentOneKnowsWhenOverwritten)
{
    ShmRingWriter writer;
    ASSERT_EQ(writer.open(name, width, height, 2), "");
    ShmRingReader reader;
    ASSERT_EQ(reader.open(name), "");
    void* slot = writer.beginImage(1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(writer.beginImage(1), slot) << "asked again, the same slot";
    std::memcpy(slot, image(1).data(), words * sizeof(float));
    std::vector<float> elsewhere = image(1);
    EXPECT_FALSE(writer.endImage(elsewhere.data())) << "not a slot of the ring";
    EXPECT_FALSE(writer.endImage(static_cast<char*>(slot) + 4)) << "not the start of a slot";
    ASSERT_TRUE(writer.endImage(slot));
    EXPECT_FALSE(writer.endImage(slot)) << "no longer being written";

    const void* lent = nullptr;
    ASSERT_EQ(reader.lend(lent), ShmRingReader::Image);
    EXPECT_EQ(reader.number(), 1u);
    EXPECT_EQ(std::memcmp(lent, image(1).data(), words * sizeof(float)), 0);
    EXPECT_TRUE(reader.intact());
    writer.beginImage(3);  // over image 1, while the reader still uses it
    EXPECT_FALSE(reader.intact());
    EXPECT_EQ(reader.missed(), 1u);
}

// A station in another process writes as fast as it can into two slots: whatever the
// reader takes is whole, and what it took and missed add up to what was written.
TEST_F(ShmRing, EveryImageTakenWhileTheStationWritesIsWhole)
{
    constexpr std::uint32_t images = 3000;
    ShmRingWriter writer;
    ASSERT_EQ(writer.open(name, width, height, 2), "");
    ShmRingReader reader;
    ASSERT_EQ(reader.open(name), "");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (std::uint32_t n = 1; n <= images; ++n)
            publish(writer, n);
        writer.close();
        _exit(0);
    }
    std::vector<float> got(words);
    std::uint64_t taken = 0;
    while (reader.next(got.data()) == ShmRingReader::Image) {
        ++taken;
        ASSERT_EQ(got, image(static_cast<std::uint32_t>(reader.number()))) << "image " << reader.number();
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(reader.number(), images);
    EXPECT_EQ(taken + reader.missed(), images);
    EXPECT_GT(taken, 0u);
}

TEST_F(ShmRing, ADeadStationsRingEndsItsReadersAndIsReplaced)
{
    ShmRingReader reader;
    inDyingProcess([&] {
        ShmRingWriter writer;
        if (!writer.open(name, width, height, 2).empty())
            _exit(1);
        publish(writer, 1);
        // Opened while the station lives; it dies without ending the ring.
        if (!reader.open(name).empty())
            _exit(1);
        std::vector<float> got(words);
        publish(writer, 2);
        _exit(reader.next(got.data()) == ShmRingReader::Image ? 0 : 1);
    });
    ASSERT_TRUE(std::filesystem::exists(path()));
    ASSERT_EQ(reader.open(name), "");
    std::vector<float> got(words);
    EXPECT_EQ(reader.next(got.data()), ShmRingReader::End) << "its station is gone";
    ShmRingWriter next;
    EXPECT_EQ(next.open(name, width, height, 2), "");
}

TEST_F(ShmRing, IsRefusedWhenAnotherStationHoldsItOrItIsNotThisUsersOwn)
{
    const struct Case {
        const char* what;
        void (*put)(const std::string& name, const std::string& path, ShmRingWriter& other);
        const char* complaint;
        bool needsRoot = false;
    } cases[] = {
        {"a running station's", [](const std::string& n, const std::string&, ShmRingWriter& other) {
             ASSERT_EQ(other.open(n, width, height, 2), "");
         }, "is in use by another station"},
        {"a symbolic link", [](const std::string&, const std::string& p, ShmRingWriter&) {
             ASSERT_EQ(symlink("/etc/hostname", p.c_str()), 0);
         }, "cannot make the shared-memory ring"},
        {"another user's", [](const std::string&, const std::string& p, ShmRingWriter&) {
             const int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(fchown(fd, 65534, 65534), 0);
             close(fd);
         }, "belongs to user 65534", true},
        {"one being made", [](const std::string&, const std::string& p, ShmRingWriter&) {
             close(open(p.c_str(), O_CREAT | O_WRONLY, 0600));
         }, "is in use by another station"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0)
            continue;
        shm_unlink(("/" + name).c_str());
        ShmRingWriter other;
        c.put(name, path(), other);
        ShmRingWriter writer;
        const std::string why = writer.open(name, width, height, 2);
        EXPECT_NE(why.find(c.complaint), std::string::npos) << c.what << ": " << why;
        EXPECT_NE(why.find(name), std::string::npos) << c.what << ": " << why;
    }
    ShmRingWriter writer;
    EXPECT_NE(writer.open("../etc/passwd", width, height, 2).find("not 1 to 200 letters"), std::string::npos);
}

TEST_F(ShmRing, AReaderRefusesARingOpenToOthersOrOfAnotherLayout)
{
    ShmRingWriter writer;
    ASSERT_EQ(writer.open(name, width, height, 2), "");
    const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    void* base = mmap(nullptr, shm_ring::headerBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(base, MAP_FAILED);
    ShmRingReader reader;
    // Its station has made the object and not yet the header: the reader may try again.
    const std::uint64_t magic = shm_ring::header(base)->magic.exchange(0);
    EXPECT_NE(reader.open(name).find("still being made"), std::string::npos);
    EXPECT_EQ(errno, EAGAIN);
    shm_ring::header(base)->magic = magic;
    shm_ring::header(base)->version = 2;
    EXPECT_NE(reader.open(name).find("has a layout this reader does not know (version 2)"), std::string::npos);
    EXPECT_NE(errno, EAGAIN) << "a foreign layout is refused for good";
    shm_ring::header(base)->version = shm_ring::layoutVersion;
    ASSERT_EQ(fchmod(fd, 0644), 0);
    EXPECT_NE(reader.open(name).find("open to others"), std::string::npos);
    munmap(base, shm_ring::headerBytes);
    close(fd);
}

} // namespace
