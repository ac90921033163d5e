// The last-error record, the text convention and the checked handle views.
#include "Common.h"

#include "IDefectDetection.h"
#include "IDevice.h"
#include "IImage.h"

#include <GenApi/GenApi.h>

namespace KelvaC
{

// Holds the one failure record of the process and the helpers that fill and read it. An exception
// caught by TryCatch goes through ReturnProxy into ErrorStatus, from where the two ERR_ functions
// fetch code and text in separate calls; a failure on another thread between them can replace the
// record. The handle functions check only for NULL before casting, so the caller must pass a live
// handle of the right kind.
ErrorStatus& ErrorStatus::Instance()
{
    static ErrorStatus instance;
    return instance;
}

void ErrorStatus::Set(int code, std::string message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_code = code;
    m_message = std::move(message);
}

int ErrorStatus::Code()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_code;
}

std::string ErrorStatus::Message()
{
    // The copy is made under the lock, so a later Set cannot change the text while the caller uses
    // it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_message;
}

// Returns the code it was given so that a catch clause can record and return in one statement.
int ReturnProxy(int code, std::string message)
{
    ErrorStatus::Instance().Set(code, std::move(message));
    return code;
}

// On entry *size is the buffer's capacity; after a complete copy it is the length with the NUL, so
// "abc" in 10 bytes sets it to 4. A longer text is cut and *size stays as it was: "abcdef" in 4
// bytes gives "abc" and 4.
void CopyText(const char* text, char* buffer, size_t* size)
{
    const size_t capacity = *size;
    if (capacity == 0)
        return; // no room even for the NUL: nothing may be written
    const size_t length = std::strlen(text);
    if (length + 1 <= capacity)
    {
        std::memcpy(buffer, text, length + 1);
        *size = length + 1;
        return;
    }
    // The last byte is kept for the NUL; capacity is at least 1 here, so the subtraction cannot
    // wrap.
    std::memcpy(buffer, text, capacity - 1);
    buffer[capacity - 1] = '\0';
}

TextOut::TextOut(char* buffer, size_t* size, const char* what) : m_buffer(buffer), m_size(size)
{
    if (!buffer || !size)
        throw INVALID_ARGUMENT_EXCEPTION("NULL text buffer or size word given for '%s'", what);
    if (*size == 0)
        throw INVALID_ARGUMENT_EXCEPTION("The buffer for '%s' is too small: its capacity is 0", what);
}

void TextOut::Write(const char* text) const { CopyText(text ? text : "", m_buffer, m_size); }

Kelva::IDevice* Device(DeviceHandle handle)
{
    if (!handle)
        throw INVALID_ARGUMENT_EXCEPTION("NULL device handle");
    return static_cast<Kelva::IDevice*>(handle);
}

Kelva::IImage* Image(ImageHandle handle)
{
    if (!handle)
        throw INVALID_ARGUMENT_EXCEPTION("NULL image handle");
    return static_cast<Kelva::IImage*>(handle);
}

Kelva::IDefectDetection* Detector(DefectDetectionHandle handle)
{
    if (!handle)
        throw INVALID_ARGUMENT_EXCEPTION("NULL defect detection handle");
    return static_cast<Kelva::IDefectDetection*>(handle);
}

GENAPI_NAMESPACE::INodeMap* NodeMap(NodeMapHandle handle)
{
    if (!handle)
        throw INVALID_ARGUMENT_EXCEPTION("NULL node map handle");
    return static_cast<GENAPI_NAMESPACE::INodeMap*>(handle);
}

GENAPI_NAMESPACE::INode* Node(NodeHandle handle)
{
    // Unlike the handles above, a NULL node is a logical error, which TryCatch reports as
    // KELVAC_STATUS_LOGICAL_ERROR.
    if (!handle)
        throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
    return static_cast<GENAPI_NAMESPACE::INode*>(handle);
}

// The parameter type converts a derived interface pointer to INode* first, the type Node casts the
// handle back to.
NodeHandle ToHandle(GENAPI_NAMESPACE::INode* node) { return node; }
ImageHandle ToHandle(Kelva::IImage* image) { return image; }

} // namespace KelvaC

extern "C" KELVAC_API int ERR_GetLastErrorCode(void)
{
    return KelvaC::ErrorStatus::Instance().Code();
}

// Records no failure of its own, so reading the message never replaces it.
extern "C" KELVAC_API void ERR_GetLastErrorMessage(char* message, size_t* size)
{
    if (!message || !size)
        return;
    try
    {
        const std::string text = KelvaC::ErrorStatus::Instance().Message();
        KelvaC::CopyText(text.c_str(), message, size);
    }
    catch (...)
    {
        // Out of memory copying the message: leave the caller's buffer as it was.
    }
}
