// The exception kinds of the GenICam layer. Each carries a description, the source file (its name,
// without directories) and line where it was raised, and the kind's name; what() gives all of
// them in one text.
#ifndef KELVA_GCBASE_GCEXCEPTION_H
#define KELVA_GCBASE_GCEXCEPTION_H

#include <GCBase/GCString.h>

#include <cstdarg>
#include <exception>
#include <string>

namespace GENICAM_NAMESPACE
{

// Base of all the kinds below, so one catch of GenericException takes them all. The texts are held
// as std::string members, which lets an exception outlive the buffers it was built from while it
// travels up the stack.
class KELVA_GENICAM_API GenericException : public std::exception
{
public:
    GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine);
    GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine,
                     const char* exceptionType);
    ~GenericException() noexcept override;

    // Hands out text already stored in m_what, so nothing is formatted or allocated here and the
    // noexcept holds. As with the getters below, the pointer is valid only while this exception
    // object lives, so a handler that keeps the text must copy it.
    const char* what() const noexcept override { return m_what.c_str(); }
    const char* GetDescription() const noexcept { return m_description.c_str(); }
    const char* GetSourceFileName() const noexcept { return m_sourceFile.c_str(); }
    unsigned int GetSourceLine() const noexcept { return m_sourceLine; }
    const char* GetExceptionType() const noexcept { return m_type.c_str(); }

private:
    void Compose();

    std::string m_description;
    std::string m_sourceFile;
    unsigned int m_sourceLine;
    std::string m_type;
    std::string m_what;
};

// Declares one exception kind. The first constructor takes the class name itself as the kind's
// text through #name; the second lets a derived class or ExceptionReporter supply another. The
// destructor is only declared, so a new kind also needs a destructor definition in a source file.
// The macro ends without a semicolon, which the line using it adds.
#define KELVA_DECLARE_GENICAM_EXCEPTION(name)                                                                \
    class KELVA_GENICAM_API name : public GenericException                                                   \
    {                                                                                                        \
    public:                                                                                                  \
        name(const char* description, const char* sourceFileName, unsigned int sourceLine)                   \
            : GenericException(description, sourceFileName, sourceLine, #name)                               \
        {                                                                                                    \
        }                                                                                                    \
        name(const char* description, const char* sourceFileName, unsigned int sourceLine,                   \
             const char* exceptionType)                                                                      \
            : GenericException(description, sourceFileName, sourceLine, exceptionType)                       \
        {                                                                                                    \
        }                                                                                                    \
        ~name() noexcept override;                                                                           \
    }

KELVA_DECLARE_GENICAM_EXCEPTION(BadAllocException);
KELVA_DECLARE_GENICAM_EXCEPTION(InvalidArgumentException);
KELVA_DECLARE_GENICAM_EXCEPTION(OutOfRangeException);
KELVA_DECLARE_GENICAM_EXCEPTION(PropertyException);
KELVA_DECLARE_GENICAM_EXCEPTION(RuntimeException);
KELVA_DECLARE_GENICAM_EXCEPTION(LogicalErrorException);
KELVA_DECLARE_GENICAM_EXCEPTION(AccessException);
KELVA_DECLARE_GENICAM_EXCEPTION(TimeoutException);
KELVA_DECLARE_GENICAM_EXCEPTION(DynamicCastException);

// An access refused because the owner of the object was disposed (also while the call waited).
class KELVA_GENICAM_API DisposedException : public AccessException
{
public:
    // Passes "AccessException" as the kind, so GetExceptionType() gives the base kind's name
    // although the C++ type is DisposedException. Code that needs to tell the two apart has to
    // catch the type, not compare the text.
    DisposedException(const char* description, const char* sourceFileName, unsigned int sourceLine)
        : AccessException(description, sourceFileName, sourceLine, "AccessException")
    {
    }
    DisposedException(const char* description, const char* sourceFileName, unsigned int sourceLine,
                      const char* exceptionType)
        : AccessException(description, sourceFileName, sourceLine, exceptionType)
    {
    }
    ~DisposedException() noexcept override;
};

// Formats a description and builds exception E with the file, line and kind given at
// construction. Report(text) with one argument takes the text as it is, never as a format.
KELVA_GENICAM_API std::string FormatDescriptionV(const char* format, va_list args);

// Short-lived helper between the exception macros and the constructors of E. It stores the file
// and kind as bare pointers, so both strings must stay valid until Report returns; the literals
// supplied by KELVA_GC_REPORT do. E needs the constructor with four arguments, since each Report
// overload calls it.
template <typename E> class ExceptionReporter
{
public:
    ExceptionReporter(const char* sourceFileName, unsigned int sourceLine, const char* exceptionType)
        : m_file(sourceFileName ? sourceFileName : ""), m_line(sourceLine),
          m_type(exceptionType ? exceptionType : "")
    {
    }

    // The attribute counts the hidden this pointer as argument 1, so the format is argument 2 and
    // the values start at 3. Compilers that know the attribute then check the values against the
    // format.
    E Report(const char* format, ...) const KELVA_GENICAM_PRINTF(2, 3)
    {
        va_list args;
        va_start(args, format);
        std::string text = FormatDescriptionV(format, args);
        va_end(args);
        // The description points into a local string, so E must copy it while it is being
        // constructed.
        return E(text.c_str(), m_file, m_line, m_type);
    }
    E Report() const { return E("", m_file, m_line, m_type); }
    // A gcstring matches this overload exactly, so percent signs in it stay as they are. Only a
    // pointer is passed on, so the description ends at the first zero byte.
    E Report(const gcstring& text) const { return E(text.c_str(), m_file, m_line, m_type); }
    E Report(const std::string& text) const { return E(text.c_str(), m_file, m_line, m_type); }

private:
    const char* m_file;
    unsigned int m_line;
    const char* m_type;
};

} // namespace GENICAM_NAMESPACE

// Stops at the name Report without calling it, so the parentheses at the place of use become its
// argument list. RUNTIME_EXCEPTION("format %d", 5) turns into
// ExceptionReporter<RuntimeException>(file, line, "RuntimeException").Report("format %d", 5), with
// the file and line of that place. The result is an exception object by value; nothing is raised
// until the caller writes throw.
#define KELVA_GC_REPORT(E)                                                                                   \
    GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::E>(__FILE__, __LINE__, #E).Report

// Usage: throw RUNTIME_EXCEPTION("format %d", value);
#define GENERIC_EXCEPTION KELVA_GC_REPORT(GenericException)
#define BAD_ALLOC_EXCEPTION KELVA_GC_REPORT(BadAllocException)
#define INVALID_ARGUMENT_EXCEPTION KELVA_GC_REPORT(InvalidArgumentException)
#define OUT_OF_RANGE_EXCEPTION KELVA_GC_REPORT(OutOfRangeException)
#define PROPERTY_EXCEPTION KELVA_GC_REPORT(PropertyException)
#define RUNTIME_EXCEPTION KELVA_GC_REPORT(RuntimeException)
#define LOGICAL_ERROR_EXCEPTION KELVA_GC_REPORT(LogicalErrorException)
#define ACCESS_EXCEPTION KELVA_GC_REPORT(AccessException)
#define TIMEOUT_EXCEPTION KELVA_GC_REPORT(TimeoutException)
#define DYNAMICCAST_EXCEPTION KELVA_GC_REPORT(DynamicCastException)

// Checks an argument pointer: throw INVALID_ARGUMENT_EXCEPTION("NULL argument pValue") style.
#define CHECK_NULL_ARGUMENT(p)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        if (!(p))                                                                                            \
            throw INVALID_ARGUMENT_EXCEPTION("NULL argument %s", #p);                                        \
    } while (0)

#endif
