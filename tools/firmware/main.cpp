// kelva-firmware: makes the kit's firmware files (.kvfw) and shows what a file holds, so a user
// can update a simulated camera end to end (see the README's "Firmware files").
#include "RegularFile.h"
#include "UnknownCommand.h"
#include "VisibleText.h"

#include <kostra/FirmwareFile.h>

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace kelva::kostra;
using kelva::tools::FileKind;
using kelva::tools::Visible;

// A regular file opened for reading; anything else refused at once (a FIFO with no writer or a
// device is never waited on), saying what is at the path.
int OpenInput(const std::string& path, struct stat& info)
{
    std::string problem;
    const int fd = kelva::tools::OpenRegularFile(path, info, problem);
    if (fd < 0)
        throw std::runtime_error("ERROR: " + Visible(path) + " " + problem + ".");
    return fd;
}

bool ReadFully(int fd, uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::vector<uint8_t> ReadWhole(const std::string& path)
{
    struct stat info
    {
    };
    const int fd = OpenInput(path, info);
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    const bool read = ReadFully(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (!read)
        throw std::runtime_error("ERROR: Can't read " + Visible(path) + ".");
    return bytes;
}

// The output is renamed over its path: only a regular file (or nothing) may be there, never a
// device, FIFO, socket, directory or symbolic link, which the rename would replace.
void CheckOutput(const std::string& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0)
    {
        if (errno == ENOENT)
            return;
        throw std::runtime_error("ERROR: Can't write " + Visible(path) + ": " + std::strerror(errno) + ".");
    }
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("ERROR: " + Visible(path) + " is " + FileKind(info.st_mode) +
                                 ": the output must be a regular file or a new path.");
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::strerror(n < 0 ? errno : EIO));
        done += size_t(n);
    }
}

// The half-written file of a write in progress, removed when the user stops the program (Ctrl-C,
// kill, a closed terminal) before the signal ends it as it would have. The handler only reads
// the name, which is set and cleared with those signals blocked.
const char* volatile partName = nullptr;

extern "C" void RemovePartAndStop(int signal)
{
    const int saved = errno;
    if (const char* name = partName)
        ::unlink(name);
    errno = saved;
    ::raise(signal); // the handler was reset to the default: the program ends by this signal
}

class PartFile
{
public:
    PartFile()
    {
        ::sigemptyset(&signals_);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
        {
            struct sigaction was
            {
            };
            ::sigaction(s, nullptr, &was);
            if (was.sa_handler == SIG_IGN)
                continue; // a signal the caller chose to ignore (nohup) stays ignored
            struct sigaction action
            {
            };
            action.sa_handler = RemovePartAndStop;
            action.sa_flags = SA_RESETHAND;
            ::sigemptyset(&action.sa_mask);
            ::sigaction(s, &action, nullptr);
            ::sigaddset(&signals_, s);
        }
    }
    // mkstemp with the name recorded before a signal can come.
    int Create(std::string& name)
    {
        Blocked blocked(signals_);
        const int fd = ::mkstemp(name.data());
        if (fd >= 0)
            partName = name.c_str();
        return fd;
    }
    // Renames it over the target, or removes it: no longer ours to remove on a signal.
    int Rename(const std::string& name, const std::string& target)
    {
        Blocked blocked(signals_);
        const int result = std::rename(name.c_str(), target.c_str());
        if (result == 0)
            partName = nullptr;
        return result;
    }
    void Remove(const std::string& name)
    {
        Blocked blocked(signals_);
        ::unlink(name.c_str());
        partName = nullptr;
    }

private:
    struct Blocked
    {
        explicit Blocked(const sigset_t& signals) { ::sigprocmask(SIG_BLOCK, &signals, &before); }
        ~Blocked() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }
        sigset_t before;
    };
    sigset_t signals_;
};

// Written to a new file beside the target and renamed over it: a failed or stopped run never
// leaves half a file, and the new file never follows a link someone placed at a fixed temporary
// name.
void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    CheckOutput(path);
    PartFile part;
    std::string temporary = path + ".part-XXXXXX";
    const int fd = part.Create(temporary);
    if (fd < 0)
        throw std::runtime_error("ERROR: Can't write " + Visible(path) + ": " + std::strerror(errno) + ".");
    std::string failure;
    try
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0)
            failure = std::strerror(errno);
        else
        {
            WriteAll(fd, bytes);
            if (::fsync(fd) != 0)
                failure = std::strerror(errno);
        }
    }
    catch (const std::runtime_error& e)
    {
        failure = e.what();
    }
    if (::close(fd) != 0 && failure.empty())
        failure = std::strerror(errno);
    try
    {
        if (!failure.empty())
            throw std::runtime_error("ERROR: Can't write " + Visible(path) + ": " + failure + ".");
        CheckOutput(path); // nothing else may have appeared there meanwhile
        if (part.Rename(temporary, path) != 0)
            throw std::runtime_error("ERROR: Can't write " + Visible(path) + ": " + std::strerror(errno) +
                                     ".");
    }
    catch (...)
    {
        part.Remove(temporary);
        throw;
    }
}

// Stand-in image for a simulated camera, which checks only length and digest: a fixed pattern,
// so the same size always gives the same file.
std::vector<uint8_t> PatternImage(uint64_t size)
{
    std::vector<uint8_t> image(static_cast<size_t>(size));
    uint32_t x = 0x4B564657; // "KVFW"
    for (uint8_t& b : image)
    {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return image;
}

std::string Hex(const Sha256::Digest& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d)
    {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Reads the header and checks it against the file's size before any of the image is read (a
// huge file is refused from its header), then streams the image through the digest.
int Show(const std::string& path)
{
    struct stat info
    {
    };
    const int fd = OpenInput(path, info);
    const auto fileSize = static_cast<uint64_t>(info.st_size);
    std::vector<uint8_t> buffer(1 << 20);
    auto readFully = [&](size_t size) { return ReadFully(fd, buffer.data(), size); };
    FirmwareHeader header;
    std::string problem;
    if (!readFully(size_t(std::min<uint64_t>(fileSize, firmwareHeaderSize))))
        problem = "it cannot be read";
    else
        problem = parseFirmwareHeader(buffer.data(), fileSize, header);
    Sha256 digest;
    for (uint64_t left = header.length; problem.empty() && left > 0;)
    {
        const size_t chunk = size_t(std::min<uint64_t>(left, buffer.size()));
        if (!readFully(chunk))
        {
            problem = "it cannot be read";
            break;
        }
        digest.update(buffer.data(), chunk);
        left -= chunk;
    }
    ::close(fd);
    if (problem.empty())
        problem = checkFirmwareDigest(header, digest.finish());
    if (!problem.empty())
    {
        std::cerr << "ERROR: " << Visible(path) << " is refused: " << problem << "." << std::endl;
        return 1;
    }
    // The texts are the file's own, not covered by its digest: shown with control characters visible.
    std::cout << "model:   " << Visible(header.model) << "\n"
              << "version: " << Visible(header.version) << "\n"
              << "image:   " << header.length << " bytes\n"
              << "sha256:  " << Hex(header.digest) << "\n"
              << "Checked: the header's form (magic, format, both texts), the length (the file is the header "
                 "and exactly the "
              << header.length
              << " image bytes it announces) and the image against its SHA-256 digest. The digest covers the "
                 "image only, not the model and version texts."
              << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string model, version, image, output, shown;
    uint64_t imageSize = 0;

    CLI::App app{"Makes firmware files for Flashwright and shows what a firmware file holds."};
    app.require_subcommand(1);
    CLI::App* make = app.add_subcommand("make", "Write a firmware file for an image.");
    make->add_option("-m,--model", model,
                     "Camera model the file is for (its DeviceModelName, 1 to 31 characters)")
        ->required();
    make->add_option("-v,--version", version,
                     "Firmware version the camera reports afterwards (1 to 31 characters)")
        ->required();
    auto* imageOption = make->add_option("-i,--image", image, "File holding the firmware image");
    auto* sizeOption =
        make->add_option("-s,--image-size", imageSize,
                         "Instead of --image: a test pattern of this many bytes (for a simulated "
                         "camera, whose update window takes up to 786432)")
            ->check(CLI::Range(uint64_t(1), uint64_t(1) << 30));
    imageOption->excludes(sizeOption);
    make->add_option("-o,--output", output, "Firmware file to write")->required();
    CLI::App* show = app.add_subcommand("show", "Check a firmware file and print its header.");
    show->add_option("file", shown, "Firmware file")->required();

    try
    {
        app.parse(argc, argv);
        if (*show)
            return Show(shown);
        CheckOutput(output); // before the image is read or made
        if (image.empty() && imageSize == 0)
            throw std::runtime_error(
                "ERROR: Give the image with --image or a test pattern size with --image-size.");
        const std::vector<uint8_t> bytes = image.empty() ? PatternImage(imageSize) : ReadWhole(image);
        if (bytes.empty())
            throw std::runtime_error("ERROR: The image is empty.");
        std::vector<uint8_t> file;
        try
        {
            file = buildFirmwareFile(model, version, bytes);
        }
        catch (const std::invalid_argument&)
        {
            throw std::runtime_error("ERROR: The model and the version must have 1 to 31 characters.");
        }
        WriteWhole(output, file);
        std::cout << "Wrote " << Visible(output) << ": " << Visible(model) << " firmware " << Visible(version)
                  << ", " << bytes.size() << " image bytes." << std::endl;
        return 0;
    }
    catch (const CLI::ParseError& e)
    {
        return kelva::tools::ExitForParseError(app, e);
    }
    // Each failure is one line; what it quotes (a file name) is shown visibly.
    catch (const std::exception& e)
    {
        std::cerr << Visible(e.what()) << std::endl;
        return 1;
    }
}
