// The filter driver seam: node selection and locking, the attach record, errno translation,
// and that without the driver (as on these machines) opening fails cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FilterLinux.h"

namespace
{

// One ioctl as the fake saw it. The record's bytes are copied, so a test can check them after the
// caller's own record is gone.
struct Call
{
    unsigned long request;
    std::vector<uint8_t> record;
};

// A stand-in driver: per node, whether it opens and whether its lock is free.
struct FakeDriver
{
    std::map<std::string, int> openErrno;  // path -> errno (0 = opens)
    std::map<int, int> lockErrno;          // fd -> errno (0 = locked)
    int ioctlErrno = 0;
    int readErrno = 0;
    std::vector<Call> calls;
    // Holds each path tried, including those that failed to open.
    std::vector<std::string> opened;
    std::vector<int> closed;
    uint8_t readFirstByte = 0xFF;
};
// The lambdas in kFakeOps capture nothing, so they reach the current test's driver through this
// pointer. It is set only between SetUp and TearDown.
FakeDriver* fake = nullptr;

// How many bytes the fake may copy from a request's record. The request number cannot tell, as all
// of them are encoded with a size of four. The default of 2 fits the two-byte switch record that
// FILTER_REQ_RESEND carries.
size_t record_size(unsigned long request)
{
    switch (request)
    {
    case FILTER_REQ_START:
    case FILTER_REQ_STOP:
        return sizeof(FILTER_START_RECORD);
    case FILTER_REQ_HEADER:
        return sizeof(FILTER_HEADER_RECORD);
    case FILTER_REQ_STATISTICS:
        return sizeof(FILTER_STATISTICS_RECORD);
    case FILTER_REQ_ATTACH:
        return sizeof(FILTER_ATTACH_RECORD);
    case FILTER_REQ_RESEND_TEST:
        return sizeof(FILTER_RESEND_TEST_RECORD);
    case FILTER_REQ_BUFFER_COUNT:
        return sizeof(FILTER_BUFFER_COUNT_RECORD);
    default:
        return 2;
    }
}

// The fake's open, close, lock, ioctl and read, in that order. A failing entry sets errno and
// returns -1 like the system call it replaces, so the code under test takes its real error paths.
const filter_driver_ops kFakeOps = {
    [](const char* path, int flags) -> int {
        EXPECT_EQ(flags & (O_RDWR | O_CLOEXEC | O_SYNC), O_RDWR | O_CLOEXEC | O_SYNC);
        fake->opened.push_back(path);
        auto it = fake->openErrno.find(path);
        // A path the test did not list behaves like a missing node.
        int err = it == fake->openErrno.end() ? ENOENT : it->second;
        if (err)
        {
            errno = err;
            return -1;
        }
        // Handles count the open attempts, failed ones included: the first attempt gives 101, and
        // a success on the third gives 103. The lockErrno keys in the tests depend on this.
        return 100 + int(fake->opened.size());
    },
    [](int fd) -> int {
        fake->closed.push_back(fd);
        return 0;
    },
    [](int fd) -> int {
        auto it = fake->lockErrno.find(fd);
        // A handle without an entry locks successfully.
        if (it != fake->lockErrno.end() && it->second)
        {
            errno = it->second;
            return -1;
        }
        return 0;
    },
    [](int, unsigned long request, void* record) -> int {
        auto* bytes = static_cast<uint8_t*>(record);
        // Recorded before the error check, so failed requests can be examined too.
        fake->calls.push_back({request, std::vector<uint8_t>(bytes, bytes + record_size(request))});
        if (fake->ioctlErrno)
        {
            errno = fake->ioctlErrno;
            return -1;
        }
        return 0;
    },
    [](int, void* buffer, size_t) -> ssize_t {
        // Taken on entry, before any error, to show what the caller had put in the buffer.
        fake->readFirstByte = static_cast<uint8_t*>(buffer)[0];
        if (fake->readErrno)
        {
            errno = fake->readErrno;
            return -1;
        }
        return 0;
    },
};

// Puts a fresh FakeDriver behind the library's driver calls for each test.
class FilterDriver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = &driver;
        SetFilterDriverOps(&kFakeOps);
    }
    void TearDown() override
    {
        // The ops are taken out before the pointer is cleared, since a call reaching the fake
        // afterwards would go through null.
        SetFilterDriverOps(nullptr);
        fake = nullptr;
    }
    static std::string node(int n) { return "/dev/q7mgevfilter" + std::to_string(n); }
    FakeDriver driver;
};

// Uses no fixture, so the fake is not installed and the real device path is tried.
TEST(FilterDriverSystem, MissingDriverCannotBeOpened)
{
    if (access("/dev/q7mgevfilter0", F_OK) == 0)
        GTEST_SKIP() << "a filter driver is installed here";
    // An arbitrary mark: finding it unchanged shows that a failed open leaves the number alone.
    uint8_t number = 0xEE;
    EXPECT_EQ(OpenFilterDriver(3, &number), -1);
    EXPECT_EQ(number, 0xEE);
}

TEST(FilterDriverSystem, RequestNumbersAreReadWriteTypeKSizeFour)
{
    const unsigned long expected[] = {_IOWR('k', 1, uint32_t), _IOWR('k', 2, uint32_t), _IOWR('k', 3, uint32_t),
                                      _IOWR('k', 4, uint32_t), _IOWR('k', 5, uint32_t), _IOWR('k', 6, uint32_t),
                                      _IOWR('k', 7, uint32_t), _IOWR('k', 8, uint32_t), _IOWR('k', 9, uint32_t),
                                      _IOWR('k', 10, uint32_t)};
    const unsigned long ours[] = {FILTER_REQ_START,        FILTER_REQ_STOP,         FILTER_REQ_RESEND,
                                  FILTER_REQ_VERSION,      FILTER_REQ_HEADER,       FILTER_REQ_STATISTICS,
                                  FILTER_REQ_BUFFER_COUNT, FILTER_REQ_OUT_OF_ORDER, FILTER_REQ_RESEND_TEST,
                                  FILTER_REQ_ATTACH};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(ours[i], expected[i]) << "request " << i + 1;
}

// Node 0 opens as 101 but its lock is taken, node 1 refuses to open, and node 2 opens on the third
// attempt as 103 with a free lock. The number reported is therefore 2, and the single ioctl is the
// attach.
TEST_F(FilterDriver, SkipsLockedAndMissingNodesAndAttachesTheCamera)
{
    driver.openErrno[node(0)] = 0;
    driver.lockErrno[101] = EWOULDBLOCK; // node 0 held by another process
    driver.openErrno[node(1)] = EACCES;  // node 1 cannot be opened
    driver.openErrno[node(2)] = 0;
    uint8_t number = 0;
    const int handle = OpenFilterDriver(7, &number);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(driver.opened, (std::vector<std::string>{node(0), node(1), node(2)}));
    EXPECT_EQ(driver.closed, std::vector<int>{101}); // the node whose lock failed
    ASSERT_EQ(driver.calls.size(), 1u);
    EXPECT_EQ(driver.calls[0].request, FILTER_REQ_ATTACH);
    FILTER_ATTACH_RECORD attach;
    memcpy(&attach, driver.calls[0].record.data(), sizeof attach);
    EXPECT_EQ(attach.filter_number, 2u);
    EXPECT_EQ(attach.cam_nr, 7u);

    // The next camera resumes after the number just taken; closing frees it and resets.
    driver.openErrno[node(3)] = 0;
    uint8_t second = 0;
    // Starting over at node 0 would succeed here, because the new handle has no lock entry, and
    // would report 0. Getting 3 thus proves the search went on.
    const int handle2 = OpenFilterDriver(8, &second);
    EXPECT_EQ(second, 3);
    // Both closes also matter to other tests: the search position outlives the fixture, and
    // LockRefusedOtherwiseGivesUp expects to begin at node 0.
    EXPECT_EQ(CloseFilterDriver(handle, number), STATUS_SUCCESS);
    EXPECT_EQ(CloseFilterDriver(handle2, second), STATUS_SUCCESS);
}

// Only a lock held elsewhere moves the search on. With EBADF it stops after one open, although
// node 1 would have worked. The null pointer shows that the number is optional.
TEST_F(FilterDriver, LockRefusedOtherwiseGivesUp)
{
    driver.openErrno[node(0)] = 0;
    driver.lockErrno[101] = EBADF;
    driver.openErrno[node(1)] = 0;
    EXPECT_EQ(OpenFilterDriver(1, nullptr), -1);
    EXPECT_EQ(driver.opened.size(), 1u);
}

// With no entries each open gives ENOENT, and the search must try every node once before giving
// up.
TEST_F(FilterDriver, NoNodeAtAllMeansNoDriver)
{
    EXPECT_EQ(OpenFilterDriver(1, nullptr), -1);
    EXPECT_EQ(driver.opened.size(), size_t(FILTER_DEVICE_COUNT));
}

TEST_F(FilterDriver, RequestErrorsTranslateToStatus)
{
    const struct
    {
        int err;
        GEV_STATUS status;
    } cases[] = {
        {0, STATUS_SUCCESS},
        {EAGAIN, STATUS_TIMEOUT},
        {ENOMEM, STATUS_CANNOT_ALLOC_MEMORY},
        {EBUSY, STATUS_BUSY},
        {EINVAL, STATUS_INVALID_PARAMETER},
        {EPIPE, STATUS_HEARTBEAT_READ_ERROR},
        {EIO, STATUS_DRIVER_CALL_FAILED},
    };
    for (const auto& c : cases)
    {
        driver.ioctlErrno = c.err;
        FILTER_SWITCH_RECORD rec{4, 1};
        EXPECT_EQ(FilterSetup(5, FILTER_REQ_RESEND, &rec), c.status) << c.err;
        // The fake records failed calls as well, so the last entry belongs to this pass.
        EXPECT_EQ(driver.calls.back().record, (std::vector<uint8_t>{4, 1}));
    }
}

// Reads have their own translation: EINVAL means a different image header here but an invalid
// parameter for a request, and EPIPE differs as well.
TEST_F(FilterDriver, ReadErrorsTranslateAndCarryTheFilterNumber)
{
    const struct
    {
        int err;
        GEV_STATUS status;
    } cases[] = {
        {0, STATUS_SUCCESS},
        {EINVAL, STATUS_DIFFERENT_IMAGE_HEADER},
        {EPIPE, STATUS_DRIVER_CALL_FAILED},
        {EAGAIN, STATUS_TIMEOUT},
        {EIO, STATUS_GRAB_ERROR},
    };
    uint8_t buffer[16] = {};
    for (const auto& c : cases)
    {
        driver.readErrno = c.err;
        EXPECT_EQ(FilterRead(5, 9, buffer, sizeof buffer), c.status) << c.err;
        // The buffer starts zeroed, so on the first pass the 9 can only have been written by
        // FilterRead before it called read.
        EXPECT_EQ(driver.readFirstByte, 9);
    }
}

} // namespace
