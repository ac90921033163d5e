// Per-thread last-error records behind GCGetLastError, the standard texts and names of the GenTL
// error codes, and the "TLErr" log line of every recorded failure.
#pragma once

#include "GenTLBranding.h"
#include "SyncObjects.h"

#include <cstdint>
#include <set>
#include <string>

#include <pthread.h>

namespace GenTLCore
{

using namespace GenTL;

struct ErrorInfo
{
    int32_t error_code = 0;
    std::string error_text = "No Error";
};

enum ErrorCondition : int32_t
{
    ErrorConditionOutOfMemory = 0,
    ErrorConditionUnspecified = 1
};

class TLSControl : public StaticInitializationHelper
{
public:
    TLSControl();
    ~TLSControl() override;
    void PrepareForShutdown() override;

private:
    friend bool SetTLErrorInfo(int32_t code, const std::string& text);
    friend bool GetTLErrorInfo(ErrorInfo& out);
    friend void ResetAllTLErrorInfo();
    friend void DestroyTlsErrorInfo(void* record);

    pthread_key_t key{};
    bool key_valid = false;
    std::set<ErrorInfo*> registry;
    SimpleLock lock;
};

TLSControl* GetTLSControlInst();
StaticInitializationHelper* InitErrorHandling();

// Records the code and text as the calling thread's last error and logs it under "TLErr".
bool SetTLErrorInfo(int32_t code, const std::string& text);
// Same, with the standard text of the code.
bool SetTLErrorInfo(int32_t code);
bool GetTLErrorInfo(ErrorInfo& out);
void ResetAllTLErrorInfo();
void LogErrorInfo(int32_t code, const std::string& text);
void LogErrorCondition(ErrorCondition condition, const std::string& detail);
void DestroyTlsErrorInfo(void* record);

// "GC_ERR_TIMEOUT" etc.; "Unknown error code" outside the standard's list.
const char* GenTLErrorName(int32_t code);
// The standard's text of a code; "Unknown error code" outside the list.
const char* GenTLErrorText(int32_t code);

// Records the code with the text and returns the code: `return RecordError(GC_ERR_IO, "...");`
inline int32_t RecordError(int32_t code, const std::string& text)
{
    SetTLErrorInfo(code, text);
    return code;
}

} // namespace GenTLCore
