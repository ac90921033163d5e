// A UNIX socket bound at a path: something at a path that is no regular file, for the tests of
// what the tools refuse to read or write.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kelva::tools::test
{

// Binds a socket at `path` (which must not exist); the socket stays open until the object goes,
// the file at `path` until it is removed.
class BoundSocket
{
public:
    explicit BoundSocket(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        EXPECT_GE(m_fd, 0) << "no UNIX socket";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) << path;
    }
    ~BoundSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int m_fd;
};

} // namespace kelva::tools::test
