/*
 * Writes a gcstring to a stream by its size, embedded nulls included, and reads back one
 * whitespace-delimited word, empty on failure.
 */
#include <GCBase/GCString.h>

#include <istream>
#include <ostream>

namespace GENICAM_NAMESPACE
{

std::ostream& operator<<(std::ostream& os, const gcstring& s)
{
    return os.write(s.c_str(), static_cast<std::streamsize>(s.size()));
}

std::istream& operator>>(std::istream& is, gcstring& s)
{
    std::string word;
    is >> word;
    s = gcstring(std::move(word));
    return is;
}

} // namespace GENICAM_NAMESPACE
