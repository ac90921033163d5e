// Packing of typed GenTL information answers (type, buffer, size in/out), one function per value type.
// Every failure is recorded as the calling thread's last error; on failure nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace GenTLCore
{

int32_t ReportInt32Info(int32_t* type, void* buffer, size_t* size, int32_t value);
int32_t ReportUint32Info(int32_t* type, void* buffer, size_t* size, uint32_t value);
int32_t ReportUint64Info(int32_t* type, void* buffer, size_t* size, uint64_t value);
int32_t ReportBool8Info(int32_t* type, void* buffer, size_t* size, bool value);
int32_t ReportSizetInfo(int32_t* type, void* buffer, size_t* size, size_t value);
int32_t ReportPtrInfo(int32_t* type, void* buffer, size_t* size, void* value);
int32_t ReportStringInfo(int32_t* type, void* buffer, size_t* size, const std::string& value);
int32_t ReportBufferInfo(int32_t* type, void* buffer, size_t* size, const void* data, size_t length);
// Plain strings of the ID queries (no data type).
int32_t ReportSimpleString(char* buffer, size_t* size, const std::string& value);

} // namespace GenTLCore
