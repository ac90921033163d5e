/*
 * Turns the text a user gives to select a camera into a position in the list of cameras just
 * found, and keeps a record of the table last shown so that an index can be checked against it.
 * SaveListedCameras writes that record, and ReadListingRecord turns the file back into a
 * ListingRecord that says whether it is absent, usable or unusable. ChooseCamera takes this record
 * as an argument, so the caller has to read it first. The MAC address alone ties a recorded camera
 * to a found one. A refused choice is thrown as std::runtime_error, while trouble with the file
 * comes back as text or as a state.
 */
#include "CameraChoice.h"

#include "VisibleText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kelva::tools
{

namespace
{

// Digits only, so "-1", "+1" and " 1" are not indices. std::stoul would accept all three, and
// would wrap the first to a huge number.
bool IsDecimal(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A camera's model comes from the camera (or a record): shown with its control characters visible.
std::string Named(const CameraIdentity& camera)
{
    return Visible(camera.model) + " " + camera.macText;
}

const char* const advice = "list the cameras again, or select the camera by its MAC address";

// Needs a text that passed IsDecimal, as std::stoul throws on one without digits. Nine digits at
// most reach it, and 999999999 fits even a 32-bit unsigned long.
size_t ByIndex(const std::string& text, const std::vector<CameraIdentity>& found, const ListingRecord& listed,
               const std::string& wrongIndex)
{
    // More digits than any index can have are beyond the list all the same.
    const size_t index = text.size() > 9 ? found.size() : std::stoul(text);
    if (index >= found.size())
        throw std::runtime_error(wrongIndex);
    // With no earlier table there is nothing to compare, so being in range is enough.
    if (listed.state == ListingRecord::State::Absent)
        return index;
    // A record that is there but unusable may hide a table in which the index named another
    // camera: the index can't be trusted.
    if (listed.state == ListingRecord::State::Unusable)
        throw std::runtime_error("ERROR: Camera index " + text +
                                 " can't be checked against the table last listed: the record " +
                                 Visible(listed.path) + " " + listed.problem + ". Nothing was written; " +
                                 listed.mend + ", or select the camera by its MAC address.");
    const std::vector<CameraIdentity>& cameras = listed.cameras;
    // The index is valid now but was not then: with two cameras recorded and three found, index 2
    // names one the user has not seen in that table.
    if (index >= cameras.size())
        throw std::runtime_error("ERROR: Camera index " + text + " was not in the table last listed (" +
                                 std::to_string(cameras.size()) + " cameras); now it names " +
                                 Named(found[index]) + ": " + advice + ".");
    const CameraIdentity& was = cameras[index];
    // If A, B, C were listed and B no longer answers, the list found is A, C. Index 1 meant B and
    // now names C, so it is refused, while index 0 still names A and passes. A changed model text
    // or IP address does not matter here.
    if (was.mac != found[index].mac)
        throw std::runtime_error(
            "ERROR: Camera index " + text + " named " + Named(was) +
            " when the cameras were listed, but now names " + Named(found[index]) +
            " (a camera did not answer, or one was added or removed): nothing was written; " + advice + ".");
    return index;
}

} // namespace

// Accepts six pairs of hex digits in either case, with ':' or '-' between them, and gives nullopt
// for anything else, which ChooseCamera takes as "not a MAC address".
std::optional<uint64_t> ParseMacAddress(const std::string& text)
{
    if (text.size() != 17)
        return std::nullopt;
    // The first separator sets the one the other four must match, so a mix of ':' and '-' is
    // refused.
    const char separator = text[2];
    if (separator != ':' && separator != '-')
        return std::nullopt;
    uint64_t mac = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // Separators stand at positions 2, 5, 8, 11 and 14; every other position must be a hex
        // digit.
        if (i % 3 == 2)
        {
            if (c != separator)
                return std::nullopt;
            continue;
        }
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        // Each digit moves the earlier ones up four bits, so twelve digits fill the low 48 bits:
        // "00:00:00:00:01:0a" gives 0x10a, which is 266.
        mac = (mac << 4) | digit;
    }
    return mac;
}

// Tries the text as a MAC address, then as a serial number, then as an index. A text with two
// meanings that name different cameras is refused rather than settled by that order.
size_t ChooseCamera(const std::string& text, const std::vector<CameraIdentity>& found,
                    const ListingRecord& listed, const std::string& wrongIndex)
{
    if (text.empty())
        throw std::runtime_error(
            "ERROR: The camera to use is empty: give -c an index, a MAC address or a serial "
            "number, as the cameras are listed.");
    // A text in the form of a MAC address is decided here: without a match it throws and is not
    // tried as a serial number.
    if (const auto mac = ParseMacAddress(text))
    {
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].mac == *mac)
                return i;
        throw std::runtime_error("ERROR: No camera with the MAC address " + text +
                                 " answered: check that it is powered and connected, then list the cameras.");
    }
    // A serial number as the camera reports it, or as the table shows it (control characters
    // made visible), which is what a user copies from there.
    std::vector<size_t> bySerial;
    for (size_t i = 0; i < found.size(); ++i)
        if (!found[i].serial.empty() && (found[i].serial == text || Visible(found[i].serial) == text))
            bySerial.push_back(i);
    const std::string shown = Visible(text);
    // Checked before the index, so digits that are the serial number of two cameras are refused
    // even where they would also be a valid index.
    if (bySerial.size() > 1)
        throw std::runtime_error("ERROR: " + std::to_string(bySerial.size()) +
                                 " cameras have the serial number " + shown +
                                 ": select the camera by its MAC address.");
    if (IsDecimal(text))
    {
        // Only digits that match no serial number count as an index, and only these are checked
        // against the recorded table.
        if (bySerial.empty())
            return ByIndex(text, found, listed, wrongIndex);
        const size_t index = text.size() > 9 ? found.size() : std::stoul(text);
        // With serial number "1" on the camera at position 0 and a second camera at position 1,
        // "1" could mean either and is refused. If the camera at position 1 has that serial number
        // itself, both readings agree. A number beyond the list, such as 40123456 with two
        // cameras, can only be the serial number.
        if (index < found.size() && index != bySerial.front())
            throw std::runtime_error("ERROR: " + shown + " is the index of " + Named(found[index]) +
                                     " and the serial number of " + Named(found[bySerial.front()]) +
                                     ": select the camera by its MAC address.");
    }
    if (bySerial.empty())
        throw std::runtime_error(
            "ERROR: No camera with the MAC address or serial number " + shown +
            " answered: check the text and that the camera is powered and connected, then "
            "list the cameras.");
    return bySerial.front();
}

std::string DescribeCamera(const CameraIdentity& camera)
{
    return "Camera: " + Visible(camera.model) + ", MAC " + camera.macText + ", IP " + camera.address;
}

// A variable that is unset or holds a relative path is passed over. With neither usable the result
// is empty, which SaveListedCameras reports as a failure and ReadListingRecord treats as no
// record.
std::string ListedCamerasPath()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return std::string(cache) + "/kelva/listed-cameras";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/kelva/listed-cameras";
    return {};
}

// Returns an empty string on success and the reason otherwise. The table is written to a temporary
// file and renamed over the record, so a reader finds the old table or the new one, not half of
// one.
std::string SaveListedCameras(const std::string& path, const std::vector<CameraIdentity>& cameras)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos)
        return "neither XDG_CACHE_HOME nor HOME names a folder for it";
    // Each missing folder of the path, made for this user alone.
    for (size_t at = path.find('/', 1); at != std::string::npos && at <= slash; at = path.find('/', at + 1))
        if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return "can't make the folder " + Visible(path.substr(0, at)) + ": " + std::strerror(errno);
    // The order of the lines carries the index, so the cameras must come in the order in which
    // they were shown.
    std::ostringstream text;
    for (const CameraIdentity& c : cameras)
        text << c.macText << '\t' << Visible(c.model) << '\t' << Visible(c.serial) << '\t' << c.address
             << '\n';
    const std::string bytes = text.str();
    // In the record's own folder, because rename can't cross file systems. The process id keeps
    // two runs at the same time from sharing one file.
    const std::string temporary = path + "." + std::to_string(::getpid());
    // A new file (never one a link placed there points to); one a killed run of this process id
    // left behind is replaced.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0)
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return std::strerror(errno);
    std::string failure;
    for (size_t done = 0; done < bytes.size() && failure.empty();)
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of no bytes counts as an I/O error, since retrying it could loop without end; a
        // short write goes on from where it stopped.
        if (n <= 0)
            failure = std::strerror(n < 0 ? errno : EIO);
        else
            done += size_t(n);
    }
    // Closing can report a write error that came late, so it is checked before the rename. An
    // earlier failure is kept as the reason.
    if (::close(fd) != 0 && failure.empty())
        failure = std::strerror(errno);
    if (failure.empty() && std::rename(temporary.c_str(), path.c_str()) != 0)
        failure = std::strerror(errno);
    if (!failure.empty())
        ::unlink(temporary.c_str());
    return failure;
}

namespace
{

// The problem is worded to follow a subject ("it is a directory") and the mend as an instruction,
// since ByIndex and UnrecordedListingWarning build their sentences from them.
ListingRecord Unusable(const std::string& path, const std::string& problem, const std::string& mend)
{
    ListingRecord r;
    r.state = ListingRecord::State::Unusable;
    r.path = path;
    r.problem = problem;
    r.mend = mend;
    return r;
}

const char* const listAgain = "list the cameras again, which replaces it";
const char* const removeIt = "remove it, then list the cameras again";
const char* const makeReadable = "list the cameras again, which replaces it (if that fails too, remove it)";

// Far more than any table of cameras: anything bigger is not a record.
constexpr off_t largestRecord = 1 << 20;

// A file can't be renamed over a directory, so listing again would not replace one: the advice is
// to remove it.
ListingRecord NotRegular(const std::string& path, mode_t mode)
{
    return Unusable(path, S_ISDIR(mode) ? "is a directory" : "is not a regular file", removeIt);
}

std::string Trimmed(const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    return text.substr(a, text.find_last_not_of(" \t\r") - a + 1);
}

} // namespace

// Reads the whole table or none of it. Skipping a bad line would move each later camera to a lower
// index, and the check in ByIndex would then compare the wrong ones.
ListingRecord ReadListingRecord(const std::string& path)
{
    ListingRecord record;
    record.path = path;
    if (path.empty())
        return record;
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
    {
        // Only a path that leads to nothing means there is no record. Other errors, such as a
        // denied permission, may hide a table and make it unusable.
        if (errno == ENOENT || errno == ENOTDIR)
            return record;
        return Unusable(path, std::string("can't be read (") + std::strerror(errno) + ")", makeReadable);
    }
    if (!S_ISREG(info.st_mode))
        return NotRegular(path, info.st_mode);
    // Not blocking: whatever may have replaced the file since is never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Unusable(path, std::string("can't be read (") + std::strerror(errno) + ")", makeReadable);
    std::string bytes;
    std::string failure;
    // Checked again on the open file, which may not be the one stat saw.
    if (::fstat(fd, &info) != 0)
        failure = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
    {
        ::close(fd);
        return NotRegular(path, info.st_mode);
    }
    else if (info.st_size > largestRecord)
    {
        ::close(fd);
        return Unusable(path, "is too large for a record (" + std::to_string(info.st_size) + " bytes)",
                        listAgain);
    }
    char buffer[4096];
    // The limit holds while reading too, as the file may grow after its size was taken. The loop
    // stops at the first block that passes it.
    while (failure.empty() && bytes.size() <= size_t(largestRecord))
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = std::strerror(errno);
        if (n <= 0)
            break;
        bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    if (!failure.empty())
        return Unusable(path, "can't be read (" + failure + ")", makeReadable);
    if (bytes.size() > size_t(largestRecord))
        return Unusable(path, "is too large for a record", listAgain);

    std::istringstream in(bytes);
    size_t number = 0;
    for (std::string line; std::getline(in, line);)
    {
        // Blank lines are counted, so the number in an error message is the one an editor shows,
        // but they take up no index.
        ++number;
        if (Trimmed(line).empty())
            continue; // a blank line (an editor's last newline) names no camera
        // Without this, a file with CR LF line ends would keep the CR in the last field, the
        // address.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        CameraIdentity c;
        // Fields missing at the end of a line stay empty, so a line with a MAC address alone is
        // still a camera.
        std::getline(fields, c.macText, '\t');
        std::getline(fields, c.model, '\t');
        std::getline(fields, c.serial, '\t');
        std::getline(fields, c.address);
        c.macText = Trimmed(c.macText);
        // Stored visible; a record written otherwise (by hand, or by an older version, which kept
        // escapes) is made so here. The MAC address alone identifies the camera.
        c.model = Visible(c.model);
        c.serial = Visible(c.serial);
        c.address = Visible(c.address);
        const auto mac = ParseMacAddress(c.macText);
        if (!mac)
            return Unusable(path,
                            "can't be parsed: line " + std::to_string(number) +
                                " is not a camera (a MAC address, then model, serial number and IP address)",
                            listAgain);
        c.mac = *mac;
        record.cameras.push_back(std::move(c));
    }
    // An empty file is usable too: it records a table of no cameras, against which ByIndex refuses
    // each index.
    record.state = ListingRecord::State::Usable;
    return record;
}

std::string UnrecordedListingWarning(const std::string& path, const std::string& reason)
{
    std::string text = "WARNING: This table could not be recorded" +
                       (path.empty() ? "" : " in " + Visible(path)) + " (" + reason + "). ";
    // A failed save can leave an earlier record in place, so the file is read to tell the user
    // what a later index will really be checked against.
    const ListingRecord record = ReadListingRecord(path);
    switch (record.state)
    {
    case ListingRecord::State::Absent:
        text += "A later -c INDEX is not checked against it: if a camera stops answering, or one is added "
                "or removed, the index names another camera.";
        break;
    case ListingRecord::State::Usable:
        text += "A later -c INDEX is checked against an earlier listing instead, and refused where the two "
                "differ.";
        break;
    case ListingRecord::State::Unusable:
        text += "A later -c INDEX is refused until the record is mended: it " + record.problem + "; " +
                record.mend + ".";
        break;
    }
    return text + " Select the camera by its MAC address to be sure.";
}

} // namespace kelva::tools
