// The station's pipe against a path someone else prepared, and against readers that
// come and go: the pipe is this user's own FIFO or nothing, and every reader's stream
// starts at an image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "named_pipe.h"
#include "private_pipe.h"

namespace {

namespace fs = std::filesystem;

class NamedPipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/kelmora_pipe_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        path = (dir / "pipe").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::string path;
};

// A reader's end that never blocks: opening it lets the writer's connect return.
struct ReaderEnd {
    explicit ReaderEnd(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~ReaderEnd() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Bytes waiting in the pipe.
    int pending() const
    {
        int n = -1;
        ioctl(fd, FIONREAD, &n);
        return n;
    }
    // Reads exactly `size` bytes, waiting for each; false at the end of the stream.
    bool read(void* data, std::size_t size) const
    {
        auto* bytes = static_cast<unsigned char*>(data);
        for (std::size_t got = 0; got < size;) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, -1);
            const ssize_t n = ::read(fd, bytes + got, size - got);
            if (n == 0)
                return false;
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
        return true;
    }
    int fd;
};

// Image k holds k in every 32-bit word: a stream that starts partway into an image
// shows the rest of an older image, or words made of two images' bytes.
std::vector<std::uint32_t> image(std::uint32_t k, std::size_t words) { return std::vector<std::uint32_t>(words, k); }

bool write(PipeHandle pipe, const std::vector<std::uint32_t>& image)
{
    return WriteFile(pipe, image.data(), static_cast<std::uint32_t>(image.size() * 4), nullptr);
}

struct Stranger {
    const char* name;
    std::function<void(const std::string& path)> put;  // puts the stranger's file at `path`
    const char* complaint;
    bool needsRoot = false;
};
void PrintTo(const Stranger& s, std::ostream* os) { *os << s.name; }

void fifo(const std::string& path, mode_t mode)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

const Stranger strangers[] = {
    {"SymlinkToAPrivateFifo",
     [](const std::string& p) {
         fifo(p + ".target", 0600);
         ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
     },
     "is a symbolic link"},
    {"FifoOfAnotherUser",
     [](const std::string& p) {
         fifo(p, 0600);
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
     },
     "belongs to user 65534", true},
    {"FifoOpenToOthers", [](const std::string& p) { fifo(p, 0644); }, "has mode 0644"},
    {"RegularFile", [](const std::string& p) { std::ofstream(p) << "precious"; }, "is a regular file"},
    {"Directory", [](const std::string& p) { fs::create_directory(p); }, "is a directory"},
};

class NamedPipeRefuses : public NamedPipe, public ::testing::WithParamInterface<Stranger> {
protected:
    void SetUp() override
    {
        NamedPipe::SetUp();
        if (GetParam().needsRoot && geteuid() != 0)
            GTEST_SKIP() << "only root can give a file to another user";
    }
    // Puts the stranger's file at the path, with a reader on the FIFO it leads to (if
    // any), so that a writer that wrongly opens it connects at once instead of waiting.
    void putStranger()
    {
        GetParam().put(path);
        struct stat st{};
        if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            reader = std::make_unique<ReaderEnd>(path);
    }
    void expectComplaint(const std::string& message = NamedPipeLastError()) const
    {
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().complaint), std::string::npos) << message;
        if (fs::is_regular_file(fs::symlink_status(path))) {
            std::string content;
            std::ifstream(path) >> content;
            EXPECT_EQ(content, "precious") << "the station wrote into the file";
        }
    }
    std::unique_ptr<ReaderEnd> reader;
};

TEST_P(NamedPipeRefuses, AtCreate)
{
    putStranger();
    const PipeHandle pipe = CreateNamedPipe(path.c_str());
    EXPECT_EQ(pipe, nullptr);
    expectComplaint();
    CloseHandle(pipe);
}

// The path swapped between two captures: the next connect must not follow it.
TEST_P(NamedPipeRefuses, AtConnectAfterTheFifoWasSwapped)
{
    const PipeHandle pipe = CreateNamedPipe(path.c_str());
    ASSERT_NE(pipe, nullptr) << NamedPipeLastError();
    fs::remove(path);
    putStranger();
    EXPECT_FALSE(ConnectNamedPipe(pipe));
    expectComplaint();
    std::uint32_t secret = 7;
    EXPECT_FALSE(WriteFile(pipe, &secret, 4, nullptr));
    if (reader) {
        EXPECT_EQ(reader->pending(), 0) << "bytes reached the stranger's FIFO";
    }
    CloseHandle(pipe);
}

// The reader's end makes and checks the pipe as the station's does.
TEST_P(NamedPipeRefuses, AtTheReader)
{
    putStranger();
    std::string refusal;
    EXPECT_EQ(openPrivatePipe(path, O_RDONLY | O_NONBLOCK, refusal), -1);
    expectComplaint(refusal);
}

INSTANTIATE_TEST_SUITE_P(Strangers, NamedPipeRefuses, ::testing::ValuesIn(strangers),
                         [](const auto& info) { return std::string(info.param.name); });

// Made by the station or by the reader, whichever comes first.
TEST_F(NamedPipe, IsMadeForItsOwnerOnlyWhateverTheUmask)
{
    const mode_t old = umask(0);
    const PipeHandle pipe = CreateNamedPipe(path.c_str());
    const std::string readerPath = (dir / "reader_pipe").string();
    std::string refusal;
    const int reader = openPrivatePipe(readerPath, O_RDONLY | O_NONBLOCK, refusal);
    umask(old);
    ASSERT_NE(pipe, nullptr) << NamedPipeLastError();
    ASSERT_GE(reader, 0) << refusal;
    for (const std::string& made : {path, readerPath}) {
        struct stat st{};
        ASSERT_EQ(lstat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << made;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << made;
    }
    close(reader);
    CloseHandle(pipe);
}

// A reader stopped inside an image and then killed leaves the rest of its buffer
// unread; the next reader must begin with a whole image all the same.
TEST_F(NamedPipe, TheReaderAfterOneKilledMidImageStartsAtAnImage)
{
    // At least four times the pipe's buffer: the writer waits inside each image.
    constexpr std::size_t words = 64 << 10;
    const PipeHandle pipe = CreateNamedPipe(path.c_str());
    ASSERT_NE(pipe, nullptr) << NamedPipeLastError();
    {
        ReaderEnd killed(path);
        ASSERT_TRUE(ConnectNamedPipe(pipe));
        std::thread writer([&] { EXPECT_FALSE(write(pipe, image(0, words))) << "the reader went inside image 0"; });
        std::vector<unsigned char> part(10001);
        EXPECT_TRUE(killed.read(part.data(), part.size()));
        killed.close();
        writer.join();
    }
    ReaderEnd next(path);
    std::thread writer([&] {
        for (std::uint32_t k = 1; k <= 3; ++k)
            EXPECT_TRUE(write(pipe, image(k, words))) << "image " << k;
    });
    for (std::uint32_t k = 1; k <= 3; ++k) {
        std::vector<std::uint32_t> got(words);
        if (!next.read(got.data(), words * 4)) {
            ADD_FAILURE() << "the stream ended before image " << k;
            break;
        }
        EXPECT_EQ(got, image(k, words)) << "image " << k << " is not whole";
    }
    writer.join();
    CloseHandle(pipe);
}

// Most of an image enters the pipe as references to the writer's pages, yet the writer
// may rewrite its buffer as soon as a write returns: the reader, which at that moment
// has up to the pipe's buffer (1 MB) still to read, gets the image as it was written.
TEST_F(NamedPipe, AnImageReadAfterItsBufferWasRewrittenIsTheImageWritten)
{
    constexpr std::size_t bytes = 8 << 20, pipeBytes = 1 << 20;
    const PipeHandle pipe = CreateNamedPipe(path.c_str());
    ASSERT_NE(pipe, nullptr) << NamedPipeLastError();
    ReaderEnd reader(path);
    ASSERT_TRUE(ConnectNamedPipe(pipe));
    if (fcntl(reader.fd, F_SETPIPE_SZ, pipeBytes) < static_cast<int>(pipeBytes))
        GTEST_SKIP() << "this system does not allow a pipe buffer of 1 MB";
    // Off a page boundary, as the station's images are.
    std::vector<unsigned char> buffer(bytes + 3), written(bytes);
    unsigned char* image = buffer.data() + 3;
    for (std::size_t i = 0; i < bytes; ++i)
        written[i] = image[i] = static_cast<unsigned char>(i % 251);
    std::promise<void> rewritten;
    std::thread writer([&] {
        EXPECT_TRUE(WriteFile(pipe, image, bytes, nullptr));
        std::fill(image, image + bytes, 0);  // the next image
        rewritten.set_value();
        EXPECT_TRUE(WriteFile(pipe, image, bytes, nullptr));
    });
    // Enough for the first write to return even if it had passed the whole image by
    // reference (its last 960 KB then span at most 241 pages of the pipe's 256).
    std::vector<unsigned char> got(bytes);
    const std::size_t first = bytes - pipeBytes + (64 << 10);
    ASSERT_TRUE(reader.read(got.data(), first));
    rewritten.get_future().wait();
    ASSERT_TRUE(reader.read(got.data() + first, bytes - first));
    EXPECT_TRUE(got == written) << "the reader got bytes written into the buffer after the write returned";
    ASSERT_TRUE(reader.read(got.data(), bytes));
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), static_cast<std::ptrdiff_t>(bytes)) << "the next image";
    writer.join();
    CloseHandle(pipe);
}

// One reader per stream: a second one that opens the path meanwhile gets nothing of
// the first one's stream, and its own from the image after the first one left.
TEST_F(NamedPipe, ASecondReaderWaitsForTheFirstToLeave)
{
    constexpr std::size_t words = 1024;  // an image fits in the pipe's buffer
    const PipeHandle pipe = CreateNamedPipe(path.c_str());
    ASSERT_NE(pipe, nullptr) << NamedPipeLastError();
    ReaderEnd first(path);
    ASSERT_TRUE(ConnectNamedPipe(pipe));
    ReaderEnd second(path);
    ASSERT_TRUE(write(pipe, image(0, words)));
    EXPECT_EQ(second.pending(), 0) << "the second reader shares the first one's stream";
    std::vector<std::uint32_t> got(words);
    ASSERT_TRUE(first.read(got.data(), words * 4));
    EXPECT_EQ(got, image(0, words));

    first.close();
    EXPECT_FALSE(write(pipe, image(1, words))) << "the first reader has gone";
    ASSERT_TRUE(write(pipe, image(2, words))) << "the second reader is waiting";
    ASSERT_TRUE(second.read(got.data(), words * 4));
    EXPECT_EQ(got, image(2, words));
    CloseHandle(pipe);
}

// One station per path: a second writer would mix its images into the first one's
// stream. The lock goes with the handle, and a lock file left behind blocks no one.
TEST_F(NamedPipe, HoldsItsPathForOneHandleAtATime)
{
    const PipeHandle first = CreateNamedPipe(path.c_str());
    ASSERT_NE(first, nullptr) << NamedPipeLastError();
    EXPECT_EQ(CreateNamedPipe(path.c_str()), nullptr);
    EXPECT_EQ(std::string(NamedPipeLastError()),
              "the pipe path " + path + " is in use by another station: stop that station, or choose another pipe path");
    CloseHandle(first);
    const PipeHandle next = CreateNamedPipe(path.c_str());
    EXPECT_NE(next, nullptr) << NamedPipeLastError();
    CloseHandle(next);
}

TEST_F(NamedPipe, RefusesALockFileThatIsALink)
{
    std::ofstream(dir / "precious") << "precious";
    fs::create_symlink(dir / "precious", path + ".lock");
    EXPECT_EQ(CreateNamedPipe(path.c_str()), nullptr);
    EXPECT_NE(std::string(NamedPipeLastError()).find(path + ".lock"), std::string::npos) << NamedPipeLastError();
}

// A capture whose stop failed leaves its write waiting for a reader that stopped
// reading: the next connect must say so at once rather than wait for that write, and
// a disconnect must end the write.
TEST_F(NamedPipe, ConnectWhileAWriteWaitsForAStalledReaderReturnsAtOnce)
{
    constexpr std::size_t words = 1 << 20;  // far more than the pipe's buffer
    const PipeHandle pipe = CreateNamedPipe(path.c_str());
    ASSERT_NE(pipe, nullptr) << NamedPipeLastError();
    ReaderEnd stalled(path);
    ASSERT_TRUE(ConnectNamedPipe(pipe));
    std::thread writer([&] { EXPECT_FALSE(write(pipe, image(0, words))); });
    while (stalled.pending() <= 0)  // the write has begun, and cannot end
        std::this_thread::yield();
    EXPECT_FALSE(ConnectNamedPipe(pipe));
    EXPECT_NE(std::string(NamedPipeLastError()).find("is still connected to the reader of the capture before"),
              std::string::npos)
        << NamedPipeLastError();
    DisconnectNamedPipe(pipe);
    writer.join();
    CloseHandle(pipe);
}

} // namespace
