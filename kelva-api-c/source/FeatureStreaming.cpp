// NODEMAP_SaveToFile and NODEMAP_LoadFromFile: the persistence text file over CFeatureBag.
//
// The file: the magic line, two comment lines when the bag has an information text, then one
// "name TAB value LF" line per feature. Nothing is escaped, so a value holding a line break
// cannot be saved (it would load as something else); saving refuses it. Loading drops a CR
// before the LF, so a file that went through a CRLF editor loads the same values.
#include "NodeViews.h"

#include <GCBase/GCVersion.h>
#include <GenApi/FeatureBag.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

namespace
{

const char* const kMagic = "{05D8C294-F295-4dfb-9D01-096BD04049F4}";
const char* const kBaggerMagic = "{4709CB3C-7322-4460-84C3-DA11DDA09939}";
constexpr size_t kLineBuffer = 1024; // the first line and names: at most 1023 characters
constexpr size_t kMaxFileSize = size_t{64} << 20;

bool HasLineBreak(const GENICAM_NAMESPACE::gcstring& text)
{
    return std::strpbrk(text.c_str(), "\r\n") != nullptr;
}

// Skips comment lines where an entry may begin: up to 1024 characters through the LF each.
void SkipComments(const std::string& data, size_t& pos)
{
    while (pos < data.size() && data[pos] == '#')
    {
        for (size_t n = 0; pos < data.size() && n < kLineBuffer; ++n)
        {
            if (data[pos++] == '\n')
                break;
        }
    }
}

void CheckFirstLine(const std::string& first)
{
    if (first.find(kMagic) == std::string::npos)
    {
        if (first.find(kBaggerMagic) != std::string::npos)
            throw RUNTIME_EXCEPTION("The stream has been created using the CFeatureBagger class thus must be "
                                    "restored using the CFeatureBagger class as well");
        throw RUNTIME_EXCEPTION("The stream is not a GenApi feature stream since it is missing the magic GUID "
                                "in the first line");
    }
}

[[noreturn]] void TooLarge()
{
    throw RUNTIME_EXCEPTION("The file is larger than %u MiB, too large for a feature persistence file",
                            static_cast<unsigned>(kMaxFileSize >> 20));
}

// Only a regular file is a settings file: a FIFO without a writer would block the open and the
// read for ever, a device never end. The open does not wait, so such a file is refused at once.
// A settings file is small: one larger than kMaxFileSize is refused rather than held in memory.
std::string ReadSettingsFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open the file for reading");
    struct Closer
    {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0)
        throw std::runtime_error("cannot open the file for reading");
    if (!S_ISREG(info.st_mode))
        throw RUNTIME_EXCEPTION("'%s' is not a regular file; a feature persistence file must be one",
                                path.c_str());
    if (static_cast<uint64_t>(info.st_size) > kMaxFileSize)
        TooLarge();
    std::string data;
    char chunk[65536];
    for (;;)
    {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("cannot read the file");
        if (got == 0)
            return data;
        if (data.size() + static_cast<size_t>(got) > kMaxFileSize)
            TooLarge(); // grew while read
        data.append(chunk, static_cast<size_t>(got));
    }
}

void Parse(const std::string& data, CFeatureBag& bag)
{
    size_t pos = 0;
    const size_t firstEnd = data.find('\n');
    const size_t lineLength = firstEnd == std::string::npos ? data.size() : firstEnd;
    CheckFirstLine(data.substr(0, std::min(lineLength, kLineBuffer - 1)));
    if (lineLength > kLineBuffer - 1)
        return; // a first line too long for its buffer ends the reading
    pos = firstEnd == std::string::npos ? data.size() : firstEnd + 1;

    SkipComments(data, pos);
    while (pos < data.size())
    {
        // The name runs to the next TAB (line breaks included) and must fit its buffer.
        const size_t tab = data.find('\t', pos);
        if (tab == std::string::npos || tab - pos > kLineBuffer - 1)
            break;
        std::string name = data.substr(pos, tab - pos);
        pos = tab + 1;
        if (pos >= data.size())
            break; // no value at all
        const size_t lf = data.find('\n', pos);
        const size_t end = lf == std::string::npos ? data.size() : lf;
        std::string value = data.substr(pos, end - pos);
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        pos = lf == std::string::npos ? data.size() : lf + 1;
        bag.Add(GENICAM_NAMESPACE::gcstring(name.c_str()), GENICAM_NAMESPACE::gcstring(value.c_str()));
        SkipComments(data, pos);
    }
}

} // namespace

KELVAC_FUNCTION(NODEMAP_SaveToFile, (NodeMapHandle nodeMap, const char* fileName),
    INodeMap* map = NodeMap(nodeMap);
    const std::string path(InText(fileName, "fileName"));
    CFeatureBag bag;
    bag.StoreToBag(map, -1, nullptr);
    const gcstring_vector& names = bag.Names();
    const gcstring_vector& values = bag.Values();
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
    {
        if (HasLineBreak(names[i]) || HasLineBreak(values[i]))
            throw RUNTIME_EXCEPTION("The value of feature '%s' holds a line break, which a persistence file "
                                    "cannot carry", names[i].c_str());
    }
    if (HasLineBreak(bag.GetInfo()))
        throw RUNTIME_EXCEPTION("The persistence information text holds a line break");

    std::ostringstream text;
    text << "# " << kMagic << "\n";
    if (!bag.GetInfo().empty())
    {
        text << "# GenApi persistence file (version " << GENICAM_VERSION_MAJOR << "." << GENICAM_VERSION_MINOR << "."
             << GENICAM_VERSION_SUBMINOR << ")\n";
        text << "# " << bag.GetInfo().c_str() << "\n";
    }
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        text << names[i].c_str() << '\t' << values[i].c_str() << '\n';

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot open the file for writing");
    const std::string content = text.str();
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    if (!file)
        throw std::runtime_error("cannot write the file");)

KELVAC_FUNCTION(NODEMAP_LoadFromFile, (NodeMapHandle nodeMap, const char* fileName),
    INodeMap* map = NodeMap(nodeMap);
    const std::string path(InText(fileName, "fileName"));
    const std::string data = ReadSettingsFile(path);
    CFeatureBag bag;
    Parse(data, bag);
    bag.LoadFromBag(map, true, nullptr);)
