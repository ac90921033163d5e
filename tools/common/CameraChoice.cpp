#include "CameraChoice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelva::tools
{

namespace
{

bool IsDecimal(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string Named(const CameraIdentity& camera)
{
    return camera.model + " " + camera.macText;
}

const char* const advice = "list the cameras again, or select the camera by its MAC address";

size_t ByIndex(const std::string& text, const std::vector<CameraIdentity>& found,
               const std::optional<std::vector<CameraIdentity>>& listed, const std::string& wrongIndex)
{
    // More digits than any index can have are beyond the list all the same.
    const size_t index = text.size() > 9 ? found.size() : std::stoul(text);
    if (index >= found.size())
        throw std::runtime_error(wrongIndex);
    if (!listed)
        return index;
    if (index >= listed->size())
        throw std::runtime_error("ERROR: Camera index " + text + " was not in the table last listed (" +
                                 std::to_string(listed->size()) + " cameras); now it names " +
                                 Named(found[index]) + ": " + advice + ".");
    const CameraIdentity& was = (*listed)[index];
    if (was.mac != found[index].mac)
        throw std::runtime_error(
            "ERROR: Camera index " + text + " named " + Named(was) +
            " when the cameras were listed, but now names " + Named(found[index]) +
            " (a camera did not answer, or one was added or removed): nothing was written; " + advice + ".");
    return index;
}

std::string Clean(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

std::optional<uint64_t> ParseMacAddress(const std::string& text)
{
    if (text.size() != 17)
        return std::nullopt;
    const char separator = text[2];
    if (separator != ':' && separator != '-')
        return std::nullopt;
    uint64_t mac = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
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
        mac = (mac << 4) | digit;
    }
    return mac;
}

size_t ChooseCamera(const std::string& text, const std::vector<CameraIdentity>& found,
                    const std::optional<std::vector<CameraIdentity>>& listed, const std::string& wrongIndex)
{
    if (const auto mac = ParseMacAddress(text))
    {
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].mac == *mac)
                return i;
        throw std::runtime_error("ERROR: No camera with the MAC address " + text +
                                 " answered: check that it is powered and connected, then list the cameras.");
    }
    std::vector<size_t> bySerial;
    for (size_t i = 0; i < found.size(); ++i)
        if (!found[i].serial.empty() && found[i].serial == text)
            bySerial.push_back(i);
    if (bySerial.size() > 1)
        throw std::runtime_error("ERROR: " + std::to_string(bySerial.size()) +
                                 " cameras have the serial number " + text +
                                 ": select the camera by its MAC address.");
    if (IsDecimal(text))
    {
        if (bySerial.empty())
            return ByIndex(text, found, listed, wrongIndex);
        const size_t index = text.size() > 9 ? found.size() : std::stoul(text);
        if (index < found.size() && index != bySerial.front())
            throw std::runtime_error("ERROR: " + text + " is the index of " + Named(found[index]) +
                                     " and the serial number of " + Named(found[bySerial.front()]) +
                                     ": select the camera by its MAC address.");
    }
    if (bySerial.empty())
        throw std::runtime_error(
            "ERROR: No camera with the MAC address or serial number " + text +
            " answered: check the text and that the camera is powered and connected, then "
            "list the cameras.");
    return bySerial.front();
}

std::string DescribeCamera(const CameraIdentity& camera)
{
    return "Camera: " + camera.model + ", MAC " + camera.macText + ", IP " + camera.address;
}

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

bool SaveListedCameras(const std::string& path, const std::vector<CameraIdentity>& cameras)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos)
        return false;
    // Each missing folder of the path, made for this user alone.
    for (size_t at = path.find('/', 1); at != std::string::npos && at <= slash; at = path.find('/', at + 1))
        if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    const std::string temporary = path + "." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const CameraIdentity& c : cameras)
            out << c.macText << '\t' << Clean(c.model) << '\t' << Clean(c.serial) << '\t' << c.address
                << '\n';
        out.flush();
        if (!out)
        {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::vector<CameraIdentity>> LoadListedCameras(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::vector<CameraIdentity> cameras;
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream fields(line);
        CameraIdentity c;
        std::getline(fields, c.macText, '\t');
        std::getline(fields, c.model, '\t');
        std::getline(fields, c.serial, '\t');
        std::getline(fields, c.address);
        const auto mac = ParseMacAddress(c.macText);
        if (!mac)
            return std::nullopt;
        c.mac = *mac;
        cameras.push_back(std::move(c));
    }
    return cameras;
}

} // namespace kelva::tools
