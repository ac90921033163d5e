/*
 * Builds the text of the GenICam exceptions and formats printf-style descriptions for them. The
 * short constructor delegates to the long one, which stores description, file name, line and kind,
 * then has Compose join them into m_what. Null text arguments become empty strings, so an
 * exception can be made from incomplete information.
 */
#include <GCBase/GCException.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace GENICAM_NAMESPACE
{
namespace
{
// The file's name only: the directories of the build tell a user nothing.
const char* FileNameOnly(const char* path)
{
    if (!path)
        return "";
    // Cuts after the last slash, so "src/genapi/Node.cpp" gives "Node.cpp"; a path without one is
    // returned whole.
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
} // namespace

GenericException::GenericException(const char* description, const char* sourceFileName,
                                   unsigned int sourceLine)
    : GenericException(description, sourceFileName, sourceLine, "GenericException")
{
}

GenericException::GenericException(const char* description, const char* sourceFileName,
                                   unsigned int sourceLine, const char* exceptionType)
    : m_description(description ? description : ""), m_sourceFile(FileNameOnly(sourceFileName)),
      m_sourceLine(sourceLine), m_type(exceptionType ? exceptionType : "")
{
    Compose();
}

GenericException::~GenericException() noexcept = default;

void GenericException::Compose()
{
    // "<description> : <kind> thrown (file '<file>', line <n>)"; the kind part is left out when
    // the kind name is empty.
    m_what = m_description;
    if (!m_type.empty())
    {
        m_what += " : ";
        m_what += m_type;
        m_what += " thrown";
    }
    m_what += " (file '";
    m_what += m_sourceFile;
    m_what += "', line ";
    m_what += std::to_string(m_sourceLine);
    m_what += ")";
}

std::string FormatDescriptionV(const char* format, va_list args)
{
    if (!format)
        return std::string();
    // Formatting uses up a va_list, so the measuring pass runs on a copy and leaves args for the
    // second pass. The caller must not read args again afterwards.
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Zero means an empty result and a negative value a formatting error; both give an empty
    // string.
    if (needed <= 0)
        return std::string();
    // One extra byte for the terminating null: "ID 7" needs 4 characters and 5 bytes.
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(needed));
}

// Each use defines one destructor outside its class; a kind whose header only declares its
// destructor needs a line here to link.
#define KELVA_DEFINE_GENICAM_EXCEPTION(name) name::~name() noexcept = default

KELVA_DEFINE_GENICAM_EXCEPTION(BadAllocException);
KELVA_DEFINE_GENICAM_EXCEPTION(InvalidArgumentException);
KELVA_DEFINE_GENICAM_EXCEPTION(OutOfRangeException);
KELVA_DEFINE_GENICAM_EXCEPTION(PropertyException);
KELVA_DEFINE_GENICAM_EXCEPTION(RuntimeException);
KELVA_DEFINE_GENICAM_EXCEPTION(LogicalErrorException);
KELVA_DEFINE_GENICAM_EXCEPTION(AccessException);
KELVA_DEFINE_GENICAM_EXCEPTION(TimeoutException);
KELVA_DEFINE_GENICAM_EXCEPTION(DynamicCastException);
KELVA_DEFINE_GENICAM_EXCEPTION(DisposedException);

} // namespace GENICAM_NAMESPACE
