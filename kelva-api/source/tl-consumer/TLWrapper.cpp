/*
 * Turns the C calls of a GenTL producer into methods that return values and raise GenICam
 * exceptions. Each call hands its return code to CheckError, which asks the producer for the error
 * text and picks the exception class. Info queries first ask for type and size, then fetch the
 * bytes into an InfoResult, which the To... methods convert only when its type matches exactly.
 * TLClose and GCInitLib set and clear one shared flag, and while it is set CheckError reports a
 * failure as the system's disposal. The order expected is GCInitLib, TLOpen, the work on handles,
 * TLClose, GCCloseLib.
 */
#include "TLWrapper.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

#include <cstring>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{
namespace
{

// The exception text is the same for an unknown, mismatched or too short answer; where the cause
// is known in more detail, that goes to the log.
const char* const kBadConversion = "Bad info data type conversion.";
const char* const kSystemDisposed = "the system was disposed";

// Text up to the first zero byte; the whole buffer when it has none (never reads past it).
std::string TextOf(const char* data, size_t size)
{
    // An empty answer may come without any buffer (memchr on a null pointer is undefined).
    if (size == 0)
        return {};
    // The bytes 'a', 'b', 0, 0 with size 4 give "ab", and so do 'a', 'b' with size 2, where no
    // zero is found.
    const void* zero = std::memchr(data, 0, size);
    return std::string(data, zero ? static_cast<const char*>(zero) - data : size);
}

// First pass for type and size, second pass into a zero-filled buffer of that size.
template <typename Query> InfoResult TwoPassQuery(const TLWrapper& wrapper, Query query)
{
    InfoResult result;
    // Preset to unknown, so that a query which succeeds without setting a type is caught below
    // instead of passing on a random value.
    int32_t type = GenTL::INFO_DATATYPE_UNKNOWN;
    size_t size = 0;
    wrapper.CheckError(query(&type, nullptr, &size));
    if (type == GenTL::INFO_DATATYPE_UNKNOWN)
        throw LOGICAL_ERROR_EXCEPTION("%s", kBadConversion);
    // The result keeps the length of the first pass. If the second pass fills less, the rest stays
    // zero: 8 bytes announced and 4 written give 8 bytes ending in four zeros.
    std::vector<uint8_t> buffer(size, 0);
    size_t second = size;
    // A size of 0 passes a null pointer, because an empty vector has no memory to offer; the
    // result is then a type with empty data.
    wrapper.CheckError(query(&type, size ? buffer.data() : nullptr, &second));
    result.type = type;
    result.data = std::move(buffer);
    return result;
}

// The same two passes for the ID functions, which return plain text and have no type to report.
template <typename Query> std::string StringQuery(const TLWrapper& wrapper, Query query)
{
    size_t size = 0;
    wrapper.CheckError(query(nullptr, &size));
    // The extra byte keeps the vector from being empty when size is 0. It is not announced to the
    // producer, and TextOf looks at the first size bytes only.
    std::vector<char> buffer(size + 1, 0);
    size_t second = size;
    wrapper.CheckError(query(size ? buffer.data() : nullptr, &second));
    return TextOf(buffer.data(), size);
}

} // namespace

// Fills the two tables that GenericGetInfo and GenericParentGetInfo look functions up in. A module
// without an entry makes their at() throw std::out_of_range, so a new module needs its line here
// first.
TLWrapper::TLWrapper() : m_logger(CLog::GetLogger("KELVA_API"))
{
    m_infoFunctions[Module_System] = [](void* h, int32_t c, int32_t* t, void* b, size_t* s) {
        return GenTL::TLGetInfo(h, c, t, b, s);
    };
    m_infoFunctions[Module_Interface] = [](void* h, int32_t c, int32_t* t, void* b, size_t* s) {
        return GenTL::IFGetInfo(h, c, t, b, s);
    };
    m_infoFunctions[Module_Device] = [](void* h, int32_t c, int32_t* t, void* b, size_t* s) {
        return GenTL::DevGetInfo(h, c, t, b, s);
    };
    m_infoFunctions[Module_DataStream] = [](void* h, int32_t c, int32_t* t, void* b, size_t* s) {
        return GenTL::DSGetInfo(h, c, t, b, s);
    };
    m_infoFunctions[Module_Port] = [](void* h, int32_t c, int32_t* t, void* b, size_t* s) {
        return GenTL::GCGetPortInfo(h, c, t, b, s);
    };
    m_infoFunctions[Module_Event] = [](void* h, int32_t c, int32_t* t, void* b, size_t* s) {
        return GenTL::EventGetInfo(h, c, t, b, s);
    };
    // The key is the child's module while the function belongs to the parent: information on an
    // interface is asked of the system, and information on a device of its interface.
    m_parentInfoFunctions[Module_Interface] = [](void* p, const char* id, int32_t c, int32_t* t, void* b,
                                                 size_t* s) { return GenTL::TLGetInterfaceInfo(p, id, c, t, b, s); };
    m_parentInfoFunctions[Module_Device] = [](void* p, const char* id, int32_t c, int32_t* t, void* b,
                                              size_t* s) { return GenTL::IFGetDeviceInfo(p, id, c, t, b, s); };
}

// Closes no handle and no library; that stays with the caller, through the Close methods.
TLWrapper::~TLWrapper()
{
    m_infoFunctions.clear();
    m_parentInfoFunctions.clear();
}

const char* TLWrapper::ResolveInfoDataTypeString(int32_t type)
{
    // The position in this table is the numeric type code, so the order must follow the
    // INFO_DATATYPE values. Code 1 gives "String"; the 15 names cover 0 to 14, and 15 throws.
    static const char* const names[] = {"Unknown", "String", "Stringlist", "Int16", "Uint16",
                                        "Int32",   "Uint32", "Int64",      "Uint64", "Float64",
                                        "Ptr",     "Bool",   "Sizet",      "Buffer", "Ptrdiff"};
    if (type < 0 || type >= static_cast<int32_t>(sizeof names / sizeof names[0]))
        throw LOGICAL_ERROR_EXCEPTION("Bad INFO_DATATYPE to String resolution.");
    return names[type];
}

// Ends in a throw on every path. Scalar, ToString and DSGetBufferInfoValue count on that and go on
// after the call as if the type had matched.
void TLWrapper::BadConversion(const InfoResult& result, const char* target) const
{
    // Stays in the log line when the type code has no name in the table.
    const char* name = "Unknown";
    try
    {
        name = ResolveInfoDataTypeString(result.type);
    }
    catch (const GenericException&)
    {
        // A code outside the table still ends in the conversion error below.
    }
    CLog::Log(m_logger, LogPriorityError, "Bad info data type conversion. %s to %s.", name, target);
    throw LOGICAL_ERROR_EXCEPTION("%s", kBadConversion);
}

// A producer answer shorter than the type it claims is refused rather than over-read.
void TLWrapper::CheckWidth(const InfoResult& result, size_t width, const char* target) const
{
    CheckWidth(result.data.size(), width, target);
}

// Takes a bare byte count for DSGetBufferInfoValue, which has no InfoResult when the producer
// wrote straight into the caller's memory.
void TLWrapper::CheckWidth(size_t have, size_t width, const char* target) const
{
    // Only too few bytes are refused. For a Uint64, 4 bytes throw, while 12 pass and the first 8
    // are used.
    if (have < width)
    {
        CLog::Log(m_logger, LogPriorityError, "Bad info data type conversion. %zu bytes too short for %s.", have,
                  target);
        throw LOGICAL_ERROR_EXCEPTION("%s", kBadConversion);
    }
}

// A fixed-width answer of the given info data type, copied out as it lies in the producer's buffer.
template <typename T> T TLWrapper::Scalar(const InfoResult& result, int32_t type, const char* target) const
{
    // The type must match exactly, with no widening: a Uint32 answer given to ToUint64 throws
    // although the value would fit.
    if (result.type != type)
        BadConversion(result, target);
    CheckWidth(result, sizeof(T), target);
    T value{};
    // Copied rather than read through a cast pointer, since the vector holds bytes and not a T,
    // and such a read would be undefined.
    std::memcpy(&value, result.data.data(), sizeof value);
    return value;
}

// Returns the address the producer reported, without taking ownership of what it points to.
void* TLWrapper::ToRawPtr(const InfoResult& result) const
{
    return Scalar<void*>(result, GenTL::INFO_DATATYPE_PTR, "raw ptr");
}

std::string TLWrapper::ToString(const InfoResult& result) const
{
    if (result.type != GenTL::INFO_DATATYPE_STRING)
        BadConversion(result, "String");
    // Empty data may have a null pointer here; TextOf returns an empty string for size 0 before
    // touching it.
    return TextOf(reinterpret_cast<const char*>(result.data.data()), result.data.size());
}

size_t TLWrapper::ToSizet(const InfoResult& result) const
{
    return Scalar<size_t>(result, GenTL::INFO_DATATYPE_SIZET, "Sizet");
}

int32_t TLWrapper::ToInt32(const InfoResult& result) const
{
    return Scalar<int32_t>(result, GenTL::INFO_DATATYPE_INT32, "Int32");
}

bool TLWrapper::ToBool(const InfoResult& result) const
{
    // Read as a byte and compared with 0, so a producer that answers 2 still means true; copying a
    // 2 into a bool would be undefined.
    return Scalar<uint8_t>(result, GenTL::INFO_DATATYPE_BOOL8, "Bool") != 0;
}

uint32_t TLWrapper::ToUint32(const InfoResult& result) const
{
    return Scalar<uint32_t>(result, GenTL::INFO_DATATYPE_UINT32, "Uint32");
}

uint64_t TLWrapper::ToUint64(const InfoResult& result) const
{
    return Scalar<uint64_t>(result, GenTL::INFO_DATATYPE_UINT64, "Uint64");
}

// Must run right after the failed call, because the producer is asked for its last error and
// another call could replace it. Success returns at once without asking. Otherwise the text is
// fetched in two passes, a close in progress is given priority, and the error code selects the
// exception.
void TLWrapper::CheckError(int32_t code) const
{
    if (code == GenTL::GC_ERR_SUCCESS)
        return;
    // The switch below goes by the code that GCGetLastError reports, which may differ from the one
    // passed in; the latter is only the starting value.
    int32_t lastCode = code;
    std::string text;
    size_t size = 0;
    if (GenTL::GCGetLastError(&lastCode, nullptr, &size) != GenTL::GC_ERR_SUCCESS)
    {
        CLog::Log(m_logger, LogPriorityWarning, "Unable to query error message size from transport layer.");
        // The failed query may have written to lastCode, so the caller's code is put back. The
        // text stays empty.
        lastCode = code;
    }
    else
    {
        std::vector<char> buffer(size + 1, 0);
        size_t second = size;
        // A failure here is only logged: the code from the first query stays in use, so the caller
        // still gets an exception of the right class.
        if (GenTL::GCGetLastError(&lastCode, size ? buffer.data() : nullptr, &second) != GenTL::GC_ERR_SUCCESS)
            CLog::Log(m_logger, LogPriorityWarning, "Unable to query error message from transport layer.");
        text = TextOf(buffer.data(), size);
    }
    // Once the system's close began, a call fails because of it (the producer drops its modules,
    // then the library closes): the close's own text, not the producer's about a handle.
    if (m_closing.load())
        throw DisposedException(kSystemDisposed, __FILE__, __LINE__, "AccessException");
    // The producer's library is closed once the system is disposed: it then refuses every call,
    // its error query included, and a device still open can only say why.
    if (text.empty() && lastCode == GenTL::GC_ERR_NOT_INITIALIZED)
        text = kSystemDisposed;

    // The text goes in as it is: a percent sign in it is no format.
    switch (lastCode)
    {
    // The unspecific error becomes the base class itself, so a handler for one of the derived
    // classes does not catch it.
    case GenTL::GC_ERR_ERROR:
        throw GenericException(text.c_str(), __FILE__, __LINE__, "");
    // These share one class, so a caller can tell them apart by text only. With no producer text,
    // GC_ERR_NOT_INITIALIZED arrives here as "the system was disposed".
    case GenTL::GC_ERR_NOT_INITIALIZED:
    case GenTL::GC_ERR_NOT_IMPLEMENTED:
    case GenTL::GC_ERR_NO_DATA:
    case GenTL::GC_ERR_IO:
    case GenTL::GC_ERR_ABORT:
    case GenTL::GC_ERR_INVALID_BUFFER:
    case GenTL::GC_ERR_NOT_AVAILABLE:
    case GenTL::GC_ERR_PARSING_CHUNK_DATA:
    case GenTL::GC_ERR_RESOURCE_EXHAUSTED:
    case GenTL::GC_ERR_OUT_OF_MEMORY:
    case GenTL::GC_ERR_BUSY:
        throw RUNTIME_EXCEPTION(text);
    case GenTL::GC_ERR_RESOURCE_IN_USE:
    case GenTL::GC_ERR_ACCESS_DENIED:
        throw ACCESS_EXCEPTION(text);
    case GenTL::GC_ERR_INVALID_HANDLE:
    case GenTL::GC_ERR_INVALID_ID:
    case GenTL::GC_ERR_INVALID_PARAMETER:
    case GenTL::GC_ERR_INVALID_ADDRESS:
    case GenTL::GC_ERR_INVALID_VALUE:
        throw INVALID_ARGUMENT_EXCEPTION(text);
    // A class of its own, which lets callers treat an elapsed wait differently from a real
    // failure.
    case GenTL::GC_ERR_TIMEOUT:
        throw TIMEOUT_EXCEPTION(text);
    case GenTL::GC_ERR_BUFFER_TOO_SMALL:
        throw BAD_ALLOC_EXCEPTION(text);
    case GenTL::GC_ERR_INVALID_INDEX:
        throw OUT_OF_RANGE_EXCEPTION(text);
    // Takes codes not listed above, including a producer's own; the log line marks them, and the
    // exception still carries the producer's text.
    default:
        CLog::Log(m_logger, LogPriorityError, "Unknown transport layer error.");
        throw RUNTIME_EXCEPTION(text);
    }
}

InfoResult TLWrapper::GenericGetInfo(Module_t module, void* handle, int32_t command) const
{
    const InfoFunction& function = m_infoFunctions.at(module);
    // Capturing by reference is fine because TwoPassQuery runs the lambda twice and drops it
    // before this method returns.
    return TwoPassQuery(*this, [&](int32_t* type, void* buffer, size_t* size) {
        return function(handle, command, type, buffer, size);
    });
}

// Asks the parent about a child named by its ID, so the child need not be open. The module is the
// child's, the handle the parent's.
InfoResult TLWrapper::GenericParentGetInfo(Module_t module, void* parent, const std::string& childId,
                                           int32_t command) const
{
    const ParentInfoFunction& function = m_parentInfoFunctions.at(module);
    return TwoPassQuery(*this, [&](int32_t* type, void* buffer, size_t* size) {
        return function(parent, childId.c_str(), command, type, buffer, size);
    });
}

InfoResult TLWrapper::GCGetInfo(int32_t command) const
{
    // Has no handle to pass, so it goes to the two passes directly instead of through a table.
    return TwoPassQuery(*this, [&](int32_t* type, void* buffer, size_t* size) {
        return GenTL::GCGetInfo(command, type, buffer, size);
    });
}

InfoResult TLWrapper::GCGetPortInfo(void* port, int32_t command) const
{
    return GenericGetInfo(Module_Port, port, command);
}

InfoResult TLWrapper::TLGetInfo(void* system, int32_t command) const
{
    return GenericGetInfo(Module_System, system, command);
}

InfoResult TLWrapper::TLGetInterfaceInfo(void* system, const std::string& interfaceId, int32_t command) const
{
    return GenericParentGetInfo(Module_Interface, system, interfaceId, command);
}

InfoResult TLWrapper::IFGetInfo(void* iface, int32_t command) const
{
    return GenericGetInfo(Module_Interface, iface, command);
}

InfoResult TLWrapper::IFGetDeviceInfo(void* iface, const std::string& deviceId, int32_t command) const
{
    return GenericParentGetInfo(Module_Device, iface, deviceId, command);
}

InfoResult TLWrapper::DevGetInfo(void* device, int32_t command) const
{
    return GenericGetInfo(Module_Device, device, command);
}

InfoResult TLWrapper::DSGetInfo(void* stream, int32_t command) const
{
    return GenericGetInfo(Module_DataStream, stream, command);
}

InfoResult TLWrapper::EventGetInfo(void* event, int32_t command) const
{
    return GenericGetInfo(Module_Event, event, command);
}

InfoResult TLWrapper::DSGetBufferInfo(void* stream, void* buffer, int32_t command) const
{
    // Needs the stream and the buffer handle together, which the table's function type cannot
    // carry.
    return TwoPassQuery(*this, [&](int32_t* type, void* out, size_t* size) {
        return GenTL::DSGetBufferInfo(stream, buffer, command, type, out, size);
    });
}

// Reads a fixed-width value with one call in the usual case, straight into out, instead of two
// passes and a vector. The type and width are checked after the producer has written, so out may
// hold unusable bytes when this throws; use it only after a normal return.
void TLWrapper::DSGetBufferInfoValue(void* stream, void* buffer, int32_t command, int32_t type, const char* target,
                                     void* out, size_t size) const
{
    int32_t answered = GenTL::INFO_DATATYPE_UNKNOWN;
    size_t filled = size;
    // The code is kept and not checked at once, because CheckError would turn
    // GC_ERR_BUFFER_TOO_SMALL into an exception before the fallback could run.
    const int32_t code = GenTL::DSGetBufferInfo(stream, buffer, command, &answered, out, &filled);
    if (code == GenTL::GC_ERR_BUFFER_TOO_SMALL)
    {
        // A wider answer than the type needs: the general query decides, as it always did.
        const InfoResult result = DSGetBufferInfo(stream, buffer, command);
        // With 8 bytes offered, a 20-byte string lands here and is refused by its type. An answer
        // of the right type announced as 16 bytes passes, and its first 8 are copied.
        if (result.type != type)
            BadConversion(result, target);
        CheckWidth(result, size, target);
        std::memcpy(out, result.data.data(), size);
        return;
    }
    CheckError(code);
    if (answered == GenTL::INFO_DATATYPE_UNKNOWN)
        throw LOGICAL_ERROR_EXCEPTION("%s", kBadConversion);
    if (answered != type)
    {
        // BadConversion reads only the type, so the data can stay empty.
        InfoResult result;
        result.type = answered;
        BadConversion(result, target);
    }
    // Catches a producer that names the right type but fills less, such as 4 bytes of an 8-byte
    // value.
    CheckWidth(filled, size, target);
}

InfoResult TLWrapper::EventGetDataInfo(void* event, const void* eventData, size_t eventDataSize,
                                       int32_t command) const
{
    // Both passes read eventData, so the caller must keep it unchanged until this returns.
    return TwoPassQuery(*this, [&](int32_t* type, void* out, size_t* size) {
        return GenTL::EventGetDataInfo(event, eventData, eventDataSize, command, type, out, size);
    });
}

InfoResult TLWrapper::GCGetPortURLInfo(void* port, uint32_t urlIndex, int32_t command) const
{
    return TwoPassQuery(*this, [&](int32_t* type, void* out, size_t* size) {
        return GenTL::GCGetPortURLInfo(port, urlIndex, command, type, out, size);
    });
}

void TLWrapper::GCInitLib() const
{
    // Cleared before the call, so that a failing initialisation is reported with its own error and
    // not as a disposed system.
    m_closing = false;
    CheckError(GenTL::GCInitLib());
}

void TLWrapper::GCCloseLib() const
{
    // After TLClose the closing flag is still set, so a failure here is raised as
    // DisposedException.
    CheckError(GenTL::GCCloseLib());
}

std::vector<uint8_t> TLWrapper::GCReadPort(void* port, uint64_t address, size_t size) const
{
    // The result has the length asked for; bytes the producer does not fill stay zero.
    std::vector<uint8_t> data(size, 0);
    size_t done = size;
    CheckError(GenTL::GCReadPort(port, address, size ? data.data() : nullptr, &done));
    return data;
}

size_t TLWrapper::GCWritePort(void* port, uint64_t address, const std::vector<uint8_t>& data, size_t size) const
{
    // Stops a write that would read past the vector, before the producer is called: 8 bytes from a
    // vector of 4 throw. A smaller size is allowed and writes the first bytes only.
    if (size > data.size())
        throw INVALID_ARGUMENT_EXCEPTION("Write of %zu bytes from a vector of %zu bytes.", size, data.size());
    return GCWritePort(port, address, static_cast<const void*>(data.data()), size);
}

size_t TLWrapper::GCWritePort(void* port, uint64_t address, const void* data, size_t size) const
{
    size_t done = size;
    CheckError(GenTL::GCWritePort(port, address, data, &done));
    // The count reported by the producer, which the caller should compare with size to notice a
    // short write.
    return done;
}

void* TLWrapper::GCRegisterEvent(void* module, int32_t eventType) const
{
    void* event = nullptr;
    CheckError(GenTL::GCRegisterEvent(module, eventType, &event));
    return event;
}

void TLWrapper::GCUnregisterEvent(void* module, int32_t eventType) const
{
    // The registration is identified by module and event type, not by the handle GCRegisterEvent
    // returned.
    CheckError(GenTL::GCUnregisterEvent(module, eventType));
}

// A wait that runs out raises TimeoutException here; TimeoutTolerantEventGetData is the variant
// for loops that expect it. An event larger than maxSize fails with the producer's error.
EventData TLWrapper::EventGetData(void* event, uint64_t timeoutMs, size_t maxSize) const
{
    std::vector<uint8_t> data(maxSize, 0);
    size_t size = maxSize;
    CheckError(GenTL::EventGetData(event, maxSize ? data.data() : nullptr, &size, timeoutMs));
    // The vector keeps its full maxSize, so the real length goes along: a 16-byte event read with
    // maxSize 1024 gives 1024 bytes and the size 16.
    return EventData(std::move(data), size);
}

void* TLWrapper::EventGetNewBuffer(void* event, uint64_t timeoutMs) const
{
    // Fits new-buffer events only, as the producer writes this structure over the memory given.
    // Just the buffer handle is passed on.
    GenTL::EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    CheckError(GenTL::EventGetData(event, &data, &size, timeoutMs));
    return data.BufferHandle;
}

std::optional<EventData> TLWrapper::TimeoutTolerantEventGetData(void* event, uint64_t timeoutMs,
                                                                size_t maxSize) const
{
    std::vector<uint8_t> data(maxSize, 0);
    size_t size = maxSize;
    const int32_t code = GenTL::EventGetData(event, maxSize ? data.data() : nullptr, &size, timeoutMs);
    // Tested before CheckError, so a timeout costs no error query and no exception, and yields an
    // empty optional even while the system is closing. Other failures, an aborted wait included,
    // still throw.
    if (code == GenTL::GC_ERR_TIMEOUT)
        return std::nullopt;
    CheckError(code);
    return EventData(std::move(data), size);
}

void TLWrapper::EventFlush(void* event) const
{
    CheckError(GenTL::EventFlush(event));
}

void TLWrapper::EventKill(void* event) const
{
    // Wakes a thread waiting in one of the EventGetData methods; its call then fails with
    // GC_ERR_ABORT and throws.
    CheckError(GenTL::EventKill(event));
}

void* TLWrapper::TLOpen() const
{
    void* system = nullptr;
    CheckError(GenTL::TLOpen(&system));
    return system;
}

void TLWrapper::TLClose(void* system) const
{
    // Set before the call, because other threads' calls may begin to fail while the close is still
    // running. It stays set, even if the close fails, until the next GCInitLib.
    m_closing = true;
    CheckError(GenTL::TLClose(system));
}

uint32_t TLWrapper::TLGetNumInterfaces(void* system) const
{
    uint32_t count = 0;
    CheckError(GenTL::TLGetNumInterfaces(system, &count));
    return count;
}

std::string TLWrapper::TLGetInterfaceID(void* system, uint32_t index) const
{
    return StringQuery(*this, [&](char* buffer, size_t* size) { return GenTL::TLGetInterfaceID(system, index, buffer, size); });
}

void* TLWrapper::TLOpenInterface(void* system, const std::string& interfaceId) const
{
    void* iface = nullptr;
    CheckError(GenTL::TLOpenInterface(system, interfaceId.c_str(), &iface));
    return iface;
}

bool TLWrapper::TLUpdateInterfaceList(void* system, uint64_t timeoutMs) const
{
    GenTL::bool8_t changed = 0;
    // Refreshes the list that TLGetNumInterfaces and TLGetInterfaceID read, so call it before
    // them; indexes from before an update may no longer fit.
    CheckError(GenTL::TLUpdateInterfaceList(system, &changed, timeoutMs));
    return changed != 0;
}

void TLWrapper::IFClose(void* iface) const
{
    CheckError(GenTL::IFClose(iface));
}

uint32_t TLWrapper::IFGetNumDevices(void* iface) const
{
    uint32_t count = 0;
    CheckError(GenTL::IFGetNumDevices(iface, &count));
    return count;
}

std::string TLWrapper::IFGetDeviceID(void* iface, uint32_t index) const
{
    return StringQuery(*this, [&](char* buffer, size_t* size) { return GenTL::IFGetDeviceID(iface, index, buffer, size); });
}

bool TLWrapper::IFUpdateDeviceList(void* iface, uint64_t timeoutMs) const
{
    GenTL::bool8_t changed = 0;
    // As with the system's list, the device count and IDs reflect the last update and not the
    // network at this moment.
    CheckError(GenTL::IFUpdateDeviceList(iface, &changed, timeoutMs));
    return changed != 0;
}

void* TLWrapper::IFOpenDevice(void* iface, const std::string& deviceId, int accessFlags) const
{
    void* device = nullptr;
    CheckError(GenTL::IFOpenDevice(iface, deviceId.c_str(), accessFlags, &device));
    return device;
}

void* TLWrapper::DevGetPort(void* device) const
{
    void* port = nullptr;
    CheckError(GenTL::DevGetPort(device, &port));
    return port;
}

uint32_t TLWrapper::DevGetNumDataStreams(void* device) const
{
    uint32_t count = 0;
    CheckError(GenTL::DevGetNumDataStreams(device, &count));
    return count;
}

std::string TLWrapper::DevGetDataStreamID(void* device, uint32_t index) const
{
    return StringQuery(*this,
                       [&](char* buffer, size_t* size) { return GenTL::DevGetDataStreamID(device, index, buffer, size); });
}

void* TLWrapper::DevOpenDataStream(void* device, const std::string& streamId) const
{
    void* stream = nullptr;
    CheckError(GenTL::DevOpenDataStream(device, streamId.c_str(), &stream));
    return stream;
}

void TLWrapper::DevClose(void* device) const
{
    CheckError(GenTL::DevClose(device));
}

void* TLWrapper::DSAnnounceBuffer(void* stream, void* memory, size_t size, void* userPtr) const
{
    void* buffer = nullptr;
    // The memory remains the caller's and must stay valid until DSRevokeBuffer has returned.
    CheckError(GenTL::DSAnnounceBuffer(stream, memory, size, userPtr, &buffer));
    return buffer;
}

void* TLWrapper::DSAllocAndAnnounceBuffer(void* stream, size_t size, void* userPtr) const
{
    void* buffer = nullptr;
    // Here the producer allocates the memory and also frees it, so the caller must not.
    CheckError(GenTL::DSAllocAndAnnounceBuffer(stream, size, userPtr, &buffer));
    return buffer;
}

void TLWrapper::DSFlushQueue(void* stream, int operation) const
{
    CheckError(GenTL::DSFlushQueue(stream, operation));
}

void TLWrapper::DSStartAcquisition(void* stream, int startFlags, uint64_t count) const
{
    CheckError(GenTL::DSStartAcquisition(stream, startFlags, count));
}

void TLWrapper::DSStopAcquisition(void* stream, int stopFlags) const
{
    CheckError(GenTL::DSStopAcquisition(stream, stopFlags));
}

void* TLWrapper::DSGetBufferID(void* stream, uint32_t index) const
{
    void* buffer = nullptr;
    CheckError(GenTL::DSGetBufferID(stream, index, &buffer));
    return buffer;
}

void TLWrapper::DSClose(void* stream) const
{
    CheckError(GenTL::DSClose(stream));
}

std::pair<void*, void*> TLWrapper::DSRevokeBuffer(void* stream, void* buffer) const
{
    void* memory = nullptr;
    void* user = nullptr;
    CheckError(GenTL::DSRevokeBuffer(stream, buffer, &memory, &user));
    // Gives back what was announced, so the caller can release its own memory; for a buffer the
    // producer allocated, the memory pointer is null.
    return {memory, user};
}

void TLWrapper::DSQueueBuffer(void* stream, void* buffer) const
{
    CheckError(GenTL::DSQueueBuffer(stream, buffer));
}

uint32_t TLWrapper::GCGetNumPortURLs(void* port) const
{
    uint32_t count = 0;
    CheckError(GenTL::GCGetNumPortURLs(port, &count));
    return count;
}

// Two passes like the info queries, but counting entries instead of bytes, then copied into the
// wrapper's own structure.
std::vector<SINGLE_CHUNK_DATA> TLWrapper::DSGetBufferChunkData(void* stream, void* buffer) const
{
    size_t count = 0;
    CheckError(GenTL::DSGetBufferChunkData(stream, buffer, nullptr, &count));
    std::vector<GenTL::SINGLE_CHUNK_DATA> raw(count);
    size_t second = count;
    // With no chunks the vector has no memory, and the second call is left out.
    if (count)
        CheckError(GenTL::DSGetBufferChunkData(stream, buffer, raw.data(), &second));
    std::vector<SINGLE_CHUNK_DATA> chunks;
    chunks.reserve(count);
    // Bounded by both counts: 3 announced and 2 delivered give 2 chunks, and a larger second count
    // never reads past raw.
    for (size_t i = 0; i < count && i < second; ++i)
        chunks.push_back(SINGLE_CHUNK_DATA{raw[i].ChunkID, raw[i].ChunkOffset, raw[i].ChunkLength});
    return chunks;
}

void* TLWrapper::IFGetParentTL(void* iface) const
{
    void* system = nullptr;
    CheckError(GenTL::IFGetParentTL(iface, &system));
    return system;
}

void* TLWrapper::DevGetParentIF(void* device) const
{
    void* iface = nullptr;
    CheckError(GenTL::DevGetParentIF(device, &iface));
    return iface;
}

void* TLWrapper::DSGetParentDev(void* stream) const
{
    void* device = nullptr;
    CheckError(GenTL::DSGetParentDev(stream, &device));
    return device;
}

uint32_t TLWrapper::DSGetNumBufferParts(void* stream, void* buffer) const
{
    uint32_t count = 0;
    CheckError(GenTL::DSGetNumBufferParts(stream, buffer, &count));
    return count;
}

} // namespace Kelva
