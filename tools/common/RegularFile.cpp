/*
 * Opens a path for reading only if it leads to a regular file, and otherwise words the reason. The
 * path is judged first by lstat and stat, then opened, and the descriptor is judged again by
 * fstat, since the path may name another file by then. On success the caller owns the descriptor
 * and must close it.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelva::tools
{

namespace
{

std::string NotRegular(mode_t mode, bool throughLink)
{
    const std::string kind = FileKind(mode);
    if (throughLink)
        return "is a symbolic link to " + kind + ", not a regular file";
    if (S_ISDIR(mode))
        return "is a directory";
    return "is " + kind + ", not a regular file";
}

} // namespace

const char* FileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    // Reached only with a mode from lstat; stat and fstat report the link's target instead.
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO (a named pipe or a pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    // A regular file's mode ends up here too, so ask only after S_ISREG has failed.
    return "a file of an unknown kind";
}

int OpenRegularFile(const std::string& path, struct stat& info, std::string& problem)
{
    struct stat link
    {
    };
    // A failed lstat merely counts as "no link"; the stat below meets the error and reports it.
    const bool throughLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (::stat(path.c_str(), &info) != 0)
    {
        if (errno == ENOENT && throughLink)
            problem = "is a symbolic link to a file that does not exist";
        else if (errno == ENOENT)
            problem = "does not exist";
        else
            problem = std::string("can't be opened (") + std::strerror(errno) + ")";
        return -1;
    }
    if (!S_ISREG(info.st_mode))
    {
        problem = NotRegular(info.st_mode, throughLink);
        return -1;
    }
    // Not blocking: whatever may have replaced the file since is never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        problem = std::string("can't be opened (") + std::strerror(errno) + ")";
        return -1;
    }
    // Overwrites info, so the size and mode handed back belong to the opened file, not to what
    // stat saw earlier.
    if (::fstat(fd, &info) != 0)
    {
        // The text is built before close, which may change errno.
        problem = std::string("can't be read (") + std::strerror(errno) + ")";
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode))
    {
        problem = NotRegular(info.st_mode, throughLink);
        ::close(fd);
        return -1;
    }
    problem.clear();
    return fd;
}

} // namespace kelva::tools
