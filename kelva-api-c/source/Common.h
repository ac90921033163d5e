// What every C function of the library shares: the last-error record, the catch-all that turns an
// exception into a status, the checked handle and out-parameter helpers, and the one macro that
// makes each C function's shell.
#pragma once

#include "KelvaApiC.h"

#include <GCBase/GCException.h>
#include <GCBase/GCString.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace GENAPI_NAMESPACE
{
class INode;
class INodeMap;
} // namespace GENAPI_NAMESPACE

namespace Kelva
{
class IDevice;
class IImage;
class IDefectDetection;
} // namespace Kelva

namespace KelvaC
{

// The process-wide last failure. A success never touches it.
class ErrorStatus
{
public:
    static ErrorStatus& Instance();
    void Set(int code, std::string message);
    int Code();
    std::string Message();

private:
    std::mutex m_mutex;
    int m_code = 0;
    std::string m_message;
};

int ReturnProxy(int code, std::string message);

// Runs body; 0 when it returns, else the status of what it threw (recorded in the last-error record).
template <class Body> int TryCatch(Body&& body) noexcept
{
    try
    {
        try
        {
            body();
            return KELVAC_STATUS_SUCCESS;
        }
        catch (const std::bad_alloc& e)
        {
            return ReturnProxy(KELVAC_STATUS_BAD_ALLOC, e.what());
        }
        catch (const GENICAM_NAMESPACE::BadAllocException& e)
        {
            return ReturnProxy(KELVAC_STATUS_BAD_ALLOC, e.what());
        }
        catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
        {
            return ReturnProxy(KELVAC_STATUS_INVALID_ARGUMENT, e.what());
        }
        catch (const GENICAM_NAMESPACE::OutOfRangeException& e)
        {
            return ReturnProxy(KELVAC_STATUS_OUT_OF_RANGE, e.what());
        }
        catch (const GENICAM_NAMESPACE::PropertyException& e)
        {
            return ReturnProxy(KELVAC_STATUS_PROPERTY, e.what());
        }
        catch (const GENICAM_NAMESPACE::RuntimeException& e)
        {
            return ReturnProxy(KELVAC_STATUS_RUNTIME, e.what());
        }
        catch (const GENICAM_NAMESPACE::LogicalErrorException& e)
        {
            return ReturnProxy(KELVAC_STATUS_LOGICAL_ERROR, e.what());
        }
        catch (const GENICAM_NAMESPACE::AccessException& e)
        {
            return ReturnProxy(KELVAC_STATUS_ACCESS, e.what());
        }
        catch (const GENICAM_NAMESPACE::TimeoutException& e)
        {
            return ReturnProxy(KELVAC_STATUS_TIMEOUT, e.what());
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            return ReturnProxy(KELVAC_STATUS_OTHER, e.what());
        }
        catch (...)
        {
            return ReturnProxy(KELVAC_STATUS_OTHER, "Caught a miscellaneous exception.");
        }
    }
    catch (...)
    {
        // Recording itself ran out of memory: the status still tells what happened.
        return KELVAC_STATUS_BAD_ALLOC;
    }
}

// The text out-parameter convention. The capacity is checked before the body does any work, so
// a call that cannot hand out its text changes nothing.
class TextOut
{
public:
    TextOut(char* buffer, size_t* size, const char* what);
    // Copies text into the caller's buffer; call as the last step of a body.
    void Write(const char* text) const;
    void Write(const GENICAM_NAMESPACE::gcstring& text) const { Write(text.c_str()); }

private:
    char* m_buffer;
    size_t* m_size;
};

// Copies text by the convention (no checks); shared with ERR_GetLastErrorMessage.
void CopyText(const char* text, char* buffer, size_t* size);

// A non-NULL out-pointer, or an invalid-argument failure naming it.
template <class T> T* Out(T* pointer, const char* what)
{
    if (!pointer)
        throw INVALID_ARGUMENT_EXCEPTION("NULL pointer given for '%s'", what);
    return pointer;
}
inline const char* InText(const char* text, const char* what)
{
    if (!text)
        throw INVALID_ARGUMENT_EXCEPTION("NULL text given for '%s'", what);
    return text;
}

Kelva::IDevice* Device(DeviceHandle handle);
Kelva::IImage* Image(ImageHandle handle);
Kelva::IDefectDetection* Detector(DefectDetectionHandle handle);
GENAPI_NAMESPACE::INodeMap* NodeMap(NodeMapHandle handle);
// The generic view of a node handle: NULL fails as the typed views do (status 7).
GENAPI_NAMESPACE::INode* Node(NodeHandle handle);

inline NodeMapHandle ToHandle(GENAPI_NAMESPACE::INodeMap* map) { return map; }
NodeHandle ToHandle(GENAPI_NAMESPACE::INode* node);
ImageHandle ToHandle(Kelva::IImage* image);

// Strict bounds for element access of lists read from GenApi: std::out_of_range, i.e. status 1.
template <class List> auto At(const List& list, size_t index) -> decltype(list[index])
{
    if (index >= list.size())
        throw std::out_of_range("index beyond the list");
    return list[index];
}

} // namespace KelvaC

// The shell of every C function: C linkage, exported, the body run inside TryCatch.
#define KELVAC_FUNCTION(name, params, ...)                                                                  \
    extern "C" KELVAC_API int name params                                                                \
    {                                                                                                      \
        return ::KelvaC::TryCatch([&]() { __VA_ARGS__ });                                                  \
    }
