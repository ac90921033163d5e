/*
 * Delivers values to callers of get-info functions through one protocol: a null buffer asks for
 * the needed size, and a non-null one receives the data if its capacity in size is enough. The
 * fixed-size reporters all forward to the ReportNumeric template, while strings and raw buffers
 * have their own versions of the same steps. Type and size are written last, so a failed call
 * leaves both unchanged.
 */
#include "InfoCommandHandling.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"

#include <cstring>

namespace GenTLCore
{

namespace
{

const char* const msg_size_pointer_numeric = "Invalid buffer size pointer in a get-info function.";
const char* const msg_type_pointer = "Pointer for datatype value set to NULL in a get-info function.";
const char* const msg_size_pointer = "Output buffer size pointer set to NULL in a get-info function.";
const char* const msg_small_numeric =
    "A buffer passed to the get-info function is too small to hold given numeric value.";
const char* const msg_small_string =
    "A buffer passed to the get-info function is too small to hold given string value.";
const char* const msg_small_buffer =
    "A buffer passed to the get-info function is too small to hold given buffer data.";
const char* const msg_small_simple =
    "A string buffer passed to the function is too small to hold given string value.";

// Consulted just when the type pointer is null: relaxed mode then goes on without reporting a
// type, strict mode refuses the call.
bool Relaxed()
{
    return GetBranding().RelaxedErrorHandling();
}

template <typename T>
int32_t ReportNumeric(int32_t* type, void* buffer, size_t* size, T value, int32_t dataType)
{
    const size_t needed = sizeof(T);
    if (!size)
    {
        // The relaxed form once wrote without knowing the capacity; with no size there is no
        // capacity to check, so it is refused in every mode.
        return RecordError(GC_ERR_INVALID_PARAMETER, msg_size_pointer_numeric);
    }
    if (!type && !Relaxed())
        return RecordError(GC_ERR_INVALID_PARAMETER, msg_type_pointer);
    if (buffer)
    {
        // On this error size keeps the caller's capacity, so the needed size has to be asked for
        // with a null buffer.
        if (*size < needed)
            return RecordError(GC_ERR_BUFFER_TOO_SMALL, msg_small_numeric);
        // A byte copy, so the caller's buffer need not be aligned for T.
        std::memcpy(buffer, &value, needed);
    }
    if (type)
        *type = dataType;
    *size = needed;
    return GC_ERR_SUCCESS;
}

} // namespace

int32_t ReportInt32Info(int32_t* type, void* buffer, size_t* size, int32_t value)
{
    return ReportNumeric(type, buffer, size, value, INFO_DATATYPE_INT32);
}

int32_t ReportUint32Info(int32_t* type, void* buffer, size_t* size, uint32_t value)
{
    return ReportNumeric(type, buffer, size, value, INFO_DATATYPE_UINT32);
}

int32_t ReportUint64Info(int32_t* type, void* buffer, size_t* size, uint64_t value)
{
    return ReportNumeric(type, buffer, size, value, INFO_DATATYPE_UINT64);
}

// Sent as a single byte holding 1 or 0, so the reported size is 1 whatever sizeof(bool) is.
int32_t ReportBool8Info(int32_t* type, void* buffer, size_t* size, bool value)
{
    return ReportNumeric(type, buffer, size, static_cast<uint8_t>(value ? 1 : 0), INFO_DATATYPE_BOOL8);
}

// The width follows the platform: 8 bytes in a 64-bit build, 4 in a 32-bit one.
int32_t ReportSizetInfo(int32_t* type, void* buffer, size_t* size, size_t value)
{
    return ReportNumeric(type, buffer, size, value, INFO_DATATYPE_SIZET);
}

int32_t ReportPtrInfo(int32_t* type, void* buffer, size_t* size, void* value)
{
    return ReportNumeric(type, buffer, size, value, INFO_DATATYPE_PTR);
}

int32_t ReportStringInfo(int32_t* type, void* buffer, size_t* size, const std::string& value)
{
    if (!size)
        return RecordError(GC_ERR_INVALID_PARAMETER, msg_size_pointer);
    if (!type && !Relaxed())
        return RecordError(GC_ERR_INVALID_PARAMETER, msg_type_pointer);
    // The terminating NUL counts: "GenTL" needs 6 bytes, and a capacity of 5 is refused. If the
    // value contains a NUL, the size still covers the full length although fewer bytes are copied.
    const size_t needed = value.size() + 1;
    if (buffer)
    {
        if (*size < needed)
            return RecordError(GC_ERR_BUFFER_TOO_SMALL, msg_small_string);
        // C-string copy: stops at the first NUL of the value.
        std::strcpy(static_cast<char*>(buffer), value.c_str());
    }
    if (type)
        *type = INFO_DATATYPE_STRING;
    *size = needed;
    return GC_ERR_SUCCESS;
}

int32_t ReportBufferInfo(int32_t* type, void* buffer, size_t* size, const void* data, size_t length)
{
    if (!size)
        return RecordError(GC_ERR_INVALID_PARAMETER, msg_size_pointer);
    if (!type && !Relaxed())
        return RecordError(GC_ERR_INVALID_PARAMETER, msg_type_pointer);
    if (buffer)
    {
        if (*size < length)
            return RecordError(GC_ERR_BUFFER_TOO_SMALL, msg_small_buffer);
        // Skipped for empty data, since memcpy must not be given a null pointer even for zero
        // bytes. The call still succeeds and reports size 0.
        if (length > 0)
            std::memcpy(buffer, data, length);
    }
    if (type)
        *type = INFO_DATATYPE_BUFFER;
    *size = length;
    return GC_ERR_SUCCESS;
}

// For functions that return a plain string with no type, such as GetInterfaceID. The size pointer
// is required, and relaxed mode plays no part.
int32_t ReportSimpleString(char* buffer, size_t* size, const std::string& value)
{
    if (!size)
        return RecordError(GC_ERR_INVALID_PARAMETER, msg_size_pointer);
    const size_t needed = value.size() + 1;
    if (!buffer)
    {
        *size = needed;
        return GC_ERR_SUCCESS;
    }
    if (*size < needed)
        return RecordError(GC_ERR_BUFFER_TOO_SMALL, msg_small_simple);
    // Fits because the check above has made room for the whole value plus its NUL.
    std::strcpy(buffer, value.c_str());
    *size = needed;
    return GC_ERR_SUCCESS;
}

} // namespace GenTLCore
