/*
 * Keeps the last error of each thread and turns GenTL error codes into names and texts.
 * SetTLErrorInfo logs a failure, then stores it in a record reached through a pthread key;
 * GetTLErrorInfo copies the calling thread's record out. One TLSControl, created on first use,
 * owns the key, a registry of the records and the lock around them. The registry lets one thread
 * reset or free the records of the others. After PrepareForShutdown, storing, reading and
 * resetting do nothing.
 */
#include "ErrorHandling.h"

#include "Logger.h"

#include <atomic>
#include <new>

namespace GenTLCore
{

namespace
{
// Nothing here sets it back to false, so shutdown is final for the process.
std::atomic<bool> error_handling_stopped{false};
// Atomic because GetTLSControlInst reads it first without a lock.
std::atomic<TLSControl*> tls_ctrl{nullptr};
SimpleLock& CreationLock()
{
    static SimpleLock* lock = new SimpleLock(); // never destroyed: used until the very end
    return *lock;
}

struct ErrorEntry
{
    int32_t code;
    const char* name;
    const char* text;
};

// The strings are literals, so the pointers handed out by GenTLErrorName and GenTLErrorText stay
// valid and must not be freed.
const ErrorEntry error_table[] = {
    {0, "GC_ERR_SUCCESS", "No error"},
    {-1001, "GC_ERR_ERROR", "Unspecified runtime error."},
    {-1002, "GC_ERR_NOT_INITIALIZED", "Module not initialized."},
    {-1003, "GC_ERR_NOT_IMPLEMENTED", "Requested operation not implemented."},
    {-1004, "GC_ERR_RESOURCE_IN_USE", "Requested resource is already in use."},
    {-1005, "GC_ERR_ACCESS_DENIED", "Access denied, requested operation is not allowed."},
    {-1006, "GC_ERR_INVALID_HANDLE", "Invalid handle or the handle does not support the operation"},
    {-1007, "GC_ERR_INVALID_ID", "ID could not be associated with a resource."},
    {-1008, "GC_ERR_NO_DATA", "The function has no data to work on."},
    {-1009, "GC_ERR_INVALID_PARAMETER", "One of the parameter given was invalid or out of range."},
    {-1010, "GC_ERR_IO", "Communication error has occurred (such as read/write operation failure)."},
    {-1011, "GC_ERR_TIMEOUT", "An operation's timeout time expired."},
    {-1012, "GC_ERR_ABORT", "An operation has been aborted."},
    {-1013, "GC_ERR_INVALID_BUFFER", "No buffer announced or one or more buffers had invalid buffer size."},
    {-1014, "GC_ERR_NOT_AVAILABLE",
     "Resource or information is not available at a given time in a current state."},
    {-1015, "GC_ERR_INVALID_ADDRESS", "A given address is out of range or invalid for internal reasons."},
    {-1016, "GC_ERR_BUFFER_TOO_SMALL",
     "A provided buffer is too small to receive the expected amount of data."},
    {-1017, "GC_ERR_INVALID_INDEX",
     "A provided index referencing a producer internal object is out of bounds."},
    {-1018, "GC_ERR_PARSING_CHUNK_DATA", "An error occurred parsing a buffer containing chunk data."},
    {-1019, "GC_ERR_INVALID_VALUE", "A register write function was trying to write an invalid value."},
    {-1020, "GC_ERR_RESOURCE_EXHAUSTED",
     "A requested resource is exhausted (refers to resources such as system handles)."},
    {-1021, "GC_ERR_OUT_OF_MEMORY", "The system and/or other hardware in the system ran out of memory."},
    {-1022, "GC_ERR_BUSY",
     "The required operation cannot be executed because the responsible entity is busy executing other "
     "actions."},
};

// Returns null for a code outside the table: -1500 matches nothing, and both callers then answer
// "Unknown error code".
const ErrorEntry* FindError(int32_t code)
{
    for (const auto& entry : error_table)
        if (entry.code == code)
            return &entry;
    return nullptr;
}
} // namespace

const char* GenTLErrorName(int32_t code)
{
    const ErrorEntry* entry = FindError(code);
    return entry ? entry->name : "Unknown error code";
}

const char* GenTLErrorText(int32_t code)
{
    const ErrorEntry* entry = FindError(code);
    return entry ? entry->text : "Unknown error code";
}

TLSControl::TLSControl()
{
    // The system calls DestroyTlsErrorInfo when a thread that has a record ends. If no key can be
    // had, key_valid stays false and storing and reading return false.
    key_valid = pthread_key_create(&key, &DestroyTlsErrorInfo) == 0;
}

TLSControl::~TLSControl()
{
    TLSControl* self = this;
    // Clears the shared pointer only if it still refers to this object, so destroying another
    // instance leaves the published one in place.
    tls_ctrl.compare_exchange_strong(self, nullptr);
    if (key_valid)
    {
        // Deleting a key runs no per-thread destructors, so records of threads that are still
        // alive are freed through the registry.
        pthread_key_delete(key);
        key_valid = false;
        SimpleLockGuard guard(lock);
        for (ErrorInfo* record : registry)
            delete record;
        registry.clear();
    }
}

void TLSControl::PrepareForShutdown()
{
    error_handling_stopped = true;
}

TLSControl* GetTLSControlInst()
{
    TLSControl* instance = tls_ctrl.load();
    if (instance)
        return instance;
    SimpleLockGuard guard(CreationLock());
    // Looked up again under the lock, as another thread may have created the instance between the
    // first check and here.
    instance = tls_ctrl.load();
    if (instance)
        return instance;
    // Out of memory gives null instead of an exception. The null is stored, so the next call tries
    // again.
    instance = new (std::nothrow) TLSControl();
    tls_ctrl = instance;
    return instance;
}

StaticInitializationHelper* InitErrorHandling()
{
    return GetTLSControlInst();
}

void LogErrorInfo(int32_t code, const std::string& text)
{
    if (code == 0 || !TLLogEnabled(TLLogError))
        return;
    TLLogMessage("TLErr", TLLogError)
        << "GenTL interface call failure: " << GenTLErrorName(code) << ", " << text << std::endl;
}

void LogErrorCondition(ErrorCondition condition, const std::string& detail)
{
    std::string text =
        condition == ErrorConditionOutOfMemory ? "Memory allocation failed" : "Unspecified error occured";
    if (!detail.empty())
        text += ": " + detail;
    if (TLLogEnabled(TLLogError))
        TLLogMessage("TLErr", TLLogError) << text << std::endl;
}

bool SetTLErrorInfo(int32_t code, const std::string& text)
{
    if (error_handling_stopped)
        return false;
    try
    {
        LogErrorInfo(code, text);
    }
    catch (...)
    {
        // Logging never affects storing.
    }
    TLSControl* control = GetTLSControlInst();
    if (!control || !control->key_valid)
        return false;
    // The record belongs to the calling thread, but ResetAllTLErrorInfo may write to it from
    // another one, so the lock is needed here as well.
    SimpleLockGuard guard(control->lock);
    try
    {
        auto* record = static_cast<ErrorInfo*>(pthread_getspecific(control->key));
        if (!record)
        {
            record = new ErrorInfo();
            // Without the key pointing to it, a later call could not find the record, so it is
            // deleted again.
            if (pthread_setspecific(control->key, record) != 0)
            {
                delete record;
                return false;
            }
            control->registry.insert(record);
        }
        record->error_code = code;
        record->error_text = text;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

bool SetTLErrorInfo(int32_t code)
{
    if (error_handling_stopped)
        return false;
    return SetTLErrorInfo(code, GenTLErrorText(code));
}

bool GetTLErrorInfo(ErrorInfo& out)
{
    if (error_handling_stopped)
        return false;
    TLSControl* control = GetTLSControlInst();
    if (!control || !control->key_valid)
        return false;
    SimpleLockGuard guard(control->lock);
    // A thread that has never stored an error gets these defaults: code 0 and "No Error".
    ErrorInfo copy;
    if (auto* record = static_cast<ErrorInfo*>(pthread_getspecific(control->key)))
    {
        copy.error_code = record->error_code;
        copy.error_text = record->error_text;
    }
    out = std::move(copy);
    return true;
}

void ResetAllTLErrorInfo()
{
    if (error_handling_stopped)
        return;
    TLSControl* control = GetTLSControlInst();
    if (!control)
        return;
    SimpleLockGuard guard(control->lock);
    // Records are reset in place and not deleted, because the threads' keys still point to them.
    for (ErrorInfo* record : control->registry)
    {
        record->error_code = 0;
        record->error_text = "No Error";
    }
}

// Runs on the ending thread with its own record. The record leaves the registry before it is
// deleted, so neither a reset nor the TLSControl destructor touches freed memory.
void DestroyTlsErrorInfo(void* raw)
{
    if (!raw)
        return;
    TLSControl* control = GetTLSControlInst();
    if (!control)
        return;
    auto* record = static_cast<ErrorInfo*>(raw);
    if (control->key_valid)
    {
        SimpleLockGuard guard(control->lock);
        control->registry.erase(record);
        delete record;
    }
}

} // namespace GenTLCore
