/*
 * Finds an unused filter device node for a camera, locks and attaches it, and passes ioctl and
 * read calls to it, turning errno into GEV statuses. OpenFilterDriver comes first and yields the
 * handle and number that the later calls and CloseFilterDriver take back. One mutex guards the
 * installed call table, the set of numbers in use and the point where the next search starts.
 * Requests and reads hold it just long enough to copy the table pointer.
 */
#include "FilterLinux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "general_func.h"

namespace
{

int system_open(const char* path, int flags) { return ::open(path, flags); }
int system_close(int fd) { return ::close(fd); }
int system_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }
int system_ioctl(int fd, unsigned long request, void* record) { return ::ioctl(fd, request, record); }
ssize_t system_read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }

const filter_driver_ops kSystemOps = {system_open, system_close, system_lock, system_ioctl, system_read};

std::mutex driver_mutex;
const filter_driver_ops* driver_ops = &kSystemOps;
std::bitset<FILTER_DEVICE_COUNT> used_numbers;
int resume_point = 0;

GEV_STATUS request(int handle, unsigned long code, void* record)
{
    const filter_driver_ops* ops;
    {
        // Released before the ioctl, so a request that blocks in the driver does not hold up the
        // opening or closing of another camera.
        std::lock_guard<std::mutex> lock(driver_mutex);
        ops = driver_ops;
    }
    if (ops->ioctl(handle, code, record) >= 0)
        return STATUS_SUCCESS;
    const int err = errno;
    switch (err)
    {
    case EAGAIN:
        return STATUS_TIMEOUT;
    case ENOMEM:
        return STATUS_CANNOT_ALLOC_MEMORY;
    case EBUSY:
        return STATUS_BUSY;
    case EINVAL:
        return STATUS_INVALID_PARAMETER;
    case EPIPE:
        return STATUS_HEARTBEAT_READ_ERROR;
    default:
        gev_log_library(GEV_LOG_ERROR, "[ERROR] -GEV IOCTL 0x%x returned unexpected OS error 0x%x\n",
                        unsigned(code), unsigned(err));
        return STATUS_DRIVER_CALL_FAILED;
    }
}

} // namespace

void SetFilterDriverOps(const filter_driver_ops* ops)
{
    std::lock_guard<std::mutex> lock(driver_mutex);
    // Just the pointer is kept, so an installed table must stay alive until it is replaced and the
    // calls already using it have returned.
    driver_ops = ops ? ops : &kSystemOps;
}

int OpenFilterDriver(uint8_t cam_nr, uint8_t* filter_number)
{
    std::lock_guard<std::mutex> lock(driver_mutex);
    int number = -1;
    // After node 3 was opened the search starts at 4; the second loop starts over from 0 when no
    // number from there up is unused.
    for (int n = resume_point; n < FILTER_DEVICE_COUNT && number < 0; ++n)
        if (!used_numbers[size_t(n)])
            number = n;
    for (int n = 0; n < FILTER_DEVICE_COUNT && number < 0; ++n)
        if (!used_numbers[size_t(n)])
            number = n;
    if (number < 0)
        return -1;

    for (; number < FILTER_DEVICE_COUNT; ++number)
    {
        if (used_numbers[size_t(number)])
            continue;
        char path[64];
        snprintf(path, sizeof path, "/dev/q7mgevfilter%d", number);
        // O_CLOEXEC matters for the lock too: flock belongs to the open file, so a descriptor
        // inherited across exec would keep the node locked.
        const int fd = driver_ops->open(path, O_RDWR | O_CLOEXEC | O_SYNC);
        if (fd < 0)
            continue; // try the next node
        if (driver_ops->lock(fd) != 0)
        {
            const int err = errno;
            gev_log_library(GEV_LOG_INFO, "[INFO] -Failed to lock device %s (errno = %d)\n", path, err);
            driver_ops->close(fd);
            // A lock held elsewhere or an interrupted call moves on to the next node; another lock
            // error ends the search.
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)
                continue;
            return -1;
        }
        FILTER_ATTACH_RECORD attach{uint32_t(number), cam_nr};
        if (driver_ops->ioctl(fd, FILTER_REQ_ATTACH, &attach) < 0)
        {
            driver_ops->close(fd);
            return -1;
        }
        // Marked only once the attach has succeeded, so the failure paths above leave the table as
        // it was.
        used_numbers[size_t(number)] = true;
        resume_point = number + 1;
        if (filter_number)
            *filter_number = uint8_t(number);
        return fd;
    }
    return -1;
}

GEV_STATUS CloseFilterDriver(int handle, uint8_t filter_number)
{
    std::lock_guard<std::mutex> lock(driver_mutex);
    // A negative handle counts as closed already; the number is released even when close fails.
    int result = handle >= 0 ? driver_ops->close(handle) : 0;
    if (filter_number < FILTER_DEVICE_COUNT)
        used_numbers[filter_number] = false;
    resume_point = 0;
    return result == 0 ? STATUS_SUCCESS : STATUS_DRIVER_CALL_FAILED;
}

GEV_STATUS FilterQuery(int handle, unsigned long code, void* record) { return request(handle, code, record); }
GEV_STATUS FilterSetup(int handle, unsigned long code, void* record) { return request(handle, code, record); }
GEV_STATUS FilterDo(int handle, unsigned long code, void* record) { return request(handle, code, record); }

GEV_STATUS FilterRead(int handle, uint8_t filter_number, void* buffer, size_t size)
{
    if (!buffer || size == 0)
        return STATUS_INVALID_PARAMETER;
    const filter_driver_ops* ops;
    {
        std::lock_guard<std::mutex> lock(driver_mutex);
        ops = driver_ops;
    }
    static_cast<uint8_t*>(buffer)[0] = filter_number;
    if (ops->read(handle, buffer, size) >= 0)
        return STATUS_SUCCESS;
    // The mapping differs from request(): EINVAL, for example, means a different image header
    // here, not an invalid parameter.
    switch (errno)
    {
    case EINVAL:
        return STATUS_DIFFERENT_IMAGE_HEADER;
    case EPIPE:
        return STATUS_DRIVER_CALL_FAILED;
    case EAGAIN:
        return STATUS_TIMEOUT;
    default:
        return STATUS_GRAB_ERROR;
    }
}
