/*
 * Puts a logging layer around another GenTL implementation: a method logs its arguments, passes
 * them on to `inner`, logs the return code and outputs, and gives that code back unchanged. The
 * helpers at the top turn pointers, enum values and buffers into text, which CallLine and
 * ResultLine join into one log line each. Tracing guards both, so no text is built while info
 * logging is off. Methods that fill a caller's sized buffer note its size before forwarding,
 * because the inner call may overwrite that size and the later dump still needs the real capacity.
 * The dump functions outside the anonymous namespace share the same formatting code but apply no
 * such cap.
 */
#include "GenTLSrvLogged.h"

#include "ErrorHandling.h"
#include "Logger.h"
#include "MiscUtils.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>

namespace GenTLCore
{

namespace
{

// Passed as `limit` when the given size can be taken at its word. Being the largest size_t, it
// never undercuts a real size and passes every width check, so the size argument alone decides how
// far a dump reads.
const size_t no_limit = std::numeric_limits<size_t>::max();

// Names of the standard enumerations for exactly the listed values.
const char* const tl_info_names[] = {"TL_INFO_ID",
                                     "TL_INFO_VENDOR",
                                     "TL_INFO_MODEL",
                                     "TL_INFO_VERSION",
                                     "TL_INFO_TLTYPE",
                                     "TL_INFO_NAME",
                                     "TL_INFO_PATHNAME",
                                     "TL_INFO_DISPLAYNAME",
                                     "TL_INFO_CHAR_ENCODING",
                                     "TL_INFO_GENTL_VER_MAJOR",
                                     "TL_INFO_GENTL_VER_MINOR"};
// The position in a table is the enum value and the array length is the upper bound, so names may
// be appended but not reordered or removed. Here 0 gives PORT_INFO_ID and 12 gives
// PORT_INFO_PORTNAME, while 13 is out of range and prints as Unknown.
const char* const port_info_names[] = {
    "PORT_INFO_ID",           "PORT_INFO_VENDOR",        "PORT_INFO_MODEL",      "PORT_INFO_TLTYPE",
    "PORT_INFO_MODULE",       "PORT_INFO_LITTLE_ENDIAN", "PORT_INFO_BIG_ENDIAN", "PORT_INFO_ACCESS_READ",
    "PORT_INFO_ACCESS_WRITE", "PORT_INFO_ACCESS_NA",     "PORT_INFO_ACCESS_NI",  "PORT_INFO_VERSION",
    "PORT_INFO_PORTNAME"};
const char* const event_type_names[] = {
    "EVENT_ERROR",          "EVENT_NEW_BUFFER",    "EVENT_FEATURE_INVALIDATE",
    "EVENT_FEATURE_CHANGE", "EVENT_REMOTE_DEVICE", "EVENT_MODULE"};
const char* const event_info_names[] = {"EVENT_EVENT_TYPE", "EVENT_NUM_IN_QUEUE", "EVENT_NUM_FIRED",
                                        "EVENT_SIZE_MAX", "EVENT_INFO_DATA_SIZE_MAX"};
// Used for the iInfoCmd of EventGetDataInfo, whereas the table above serves EventGetInfo. Both
// commands start at 0, so swapping the tables would compile and log plausible but false names.
const char* const event_data_info_names[] = {"EVENT_DATA_ID", "EVENT_DATA_VALUE", "EVENT_DATA_NUMID"};
// Shared by TLGetInterfaceInfo and IFGetInfo, which take the same command type with and without an
// opened interface.
const char* const interface_info_names[] = {"INTERFACE_INFO_ID", "INTERFACE_INFO_DISPLAYNAME",
                                            "INTERFACE_INFO_TLTYPE"};
// Shared by IFGetDeviceInfo and DevGetInfo, so a name added here shows up in the trace of both.
const char* const device_info_names[] = {"DEVICE_INFO_ID",
                                         "DEVICE_INFO_VENDOR",
                                         "DEVICE_INFO_MODEL",
                                         "DEVICE_INFO_TLTYPE",
                                         "DEVICE_INFO_DISPLAYNAME",
                                         "DEVICE_INFO_ACCESS_STATUS",
                                         "DEVICE_INFO_USER_DEFINED_NAME",
                                         "DEVICE_INFO_SERIAL_NUMBER",
                                         "DEVICE_INFO_VERSION",
                                         "DEVICE_INFO_TIMESTAMP_FREQUENCY"};
// Access flags are looked up as consecutive values, not as a bit mask: 3 prints as
// DEVICE_ACCESS_CONTROL and is not split into 1 and 2.
const char* const open_flag_names[] = {"DEVICE_ACCESS_UNKNOWN", "DEVICE_ACCESS_NONE",
                                       "DEVICE_ACCESS_READONLY", "DEVICE_ACCESS_CONTROL",
                                       "DEVICE_ACCESS_EXCLUSIVE"};
const char* const flush_names[] = {"ACQ_QUEUE_INPUT_TO_OUTPUT", "ACQ_QUEUE_OUTPUT_DISCARD",
                                   "ACQ_QUEUE_ALL_TO_INPUT", "ACQ_QUEUE_UNQUEUED_TO_INPUT",
                                   "ACQ_QUEUE_ALL_DISCARD"};
// With one entry, only 0 has a name. A start flag of 1 is logged as "1 [Unknown]".
const char* const start_flag_names[] = {"ACQ_START_FLAGS_DEFAULT"};
const char* const stop_flag_names[] = {"ACQ_STOP_FLAGS_DEFAULT", "ACQ_STOP_FLAGS_KILL"};
const char* const stream_info_names[] = {"STREAM_INFO_ID",
                                         "STREAM_INFO_NUM_DELIVERED",
                                         "STREAM_INFO_NUM_UNDERRUN",
                                         "STREAM_INFO_NUM_ANNOUNCED",
                                         "STREAM_INFO_NUM_QUEUED",
                                         "STREAM_INFO_NUM_AWAIT_DELIVERY",
                                         "STREAM_INFO_NUM_STARTED",
                                         "STREAM_INFO_PAYLOAD_SIZE",
                                         "STREAM_INFO_IS_GRABBING",
                                         "STREAM_INFO_DEFINES_PAYLOADSIZE",
                                         "STREAM_INFO_TLTYPE",
                                         "STREAM_INFO_NUM_CHUNKS_MAX",
                                         "STREAM_INFO_BUF_ANNOUNCE_MIN",
                                         "STREAM_INFO_BUF_ALIGNMENT"};
// The last name belongs to value 30. Larger command numbers, such as ones a producer defines for
// itself, still reach the log as a number followed by Unknown.
const char* const buffer_info_names[] = {"BUFFER_INFO_BASE",
                                         "BUFFER_INFO_SIZE",
                                         "BUFFER_INFO_USER_PTR",
                                         "BUFFER_INFO_TIMESTAMP",
                                         "BUFFER_INFO_NEW_DATA",
                                         "BUFFER_INFO_IS_QUEUED",
                                         "BUFFER_INFO_IS_ACQUIRING",
                                         "BUFFER_INFO_IS_INCOMPLETE",
                                         "BUFFER_INFO_TLTYPE",
                                         "BUFFER_INFO_SIZE_FILLED",
                                         "BUFFER_INFO_WIDTH",
                                         "BUFFER_INFO_HEIGHT",
                                         "BUFFER_INFO_XOFFSET",
                                         "BUFFER_INFO_YOFFSET",
                                         "BUFFER_INFO_XPADDING",
                                         "BUFFER_INFO_YPADDING",
                                         "BUFFER_INFO_FRAMEID",
                                         "BUFFER_INFO_IMAGEPRESENT",
                                         "BUFFER_INFO_IMAGEOFFSET",
                                         "BUFFER_INFO_PAYLOADTYPE",
                                         "BUFFER_INFO_PIXELFORMAT",
                                         "BUFFER_INFO_PIXELFORMAT_NAMESPACE",
                                         "BUFFER_INFO_DELIVERED_IMAGEHEIGHT",
                                         "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE",
                                         "BUFFER_INFO_CHUNKLAYOUTID",
                                         "BUFFER_INFO_FILENAME",
                                         "BUFFER_INFO_PIXEL_ENDIANNESS",
                                         "BUFFER_INFO_DATA_SIZE",
                                         "BUFFER_INFO_TIMESTAMP_NS",
                                         "BUFFER_INFO_DATA_LARGER_THAN_BUFFER",
                                         "BUFFER_INFO_CONTAINS_CHUNKDATA"};
const char* const url_info_names[] = {"URL_INFO_URL",
                                      "URL_INFO_SCHEMA_VER_MAJOR",
                                      "URL_INFO_SCHEMA_VER_MINOR",
                                      "URL_INFO_FILE_VER_MAJOR",
                                      "URL_INFO_FILE_VER_MINOR",
                                      "URL_INFO_FILE_VER_SUBMINOR",
                                      "URL_INFO_FILE_SHA1_HASH",
                                      "URL_INFO_FILE_REGISTER_ADDRESS",
                                      "URL_INFO_FILE_SIZE",
                                      "URL_INFO_SCHEME",
                                      "URL_INFO_FILENAME"};
const char* const part_info_names[] = {"BUFFER_PART_INFO_BASE",
                                       "BUFFER_PART_INFO_DATA_SIZE",
                                       "BUFFER_PART_INFO_DATA_TYPE",
                                       "BUFFER_PART_INFO_DATA_FORMAT",
                                       "BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE",
                                       "BUFFER_PART_INFO_WIDTH",
                                       "BUFFER_PART_INFO_HEIGHT",
                                       "BUFFER_PART_INFO_XOFFSET",
                                       "BUFFER_PART_INFO_YOFFSET",
                                       "BUFFER_PART_INFO_XPADDING",
                                       "BUFFER_PART_INFO_SOURCE_ID",
                                       "BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT"};
// The string-list type (2) has no name here.
const char* const datatype_names[] = {
    "INFO_DATATYPE_UNKNOWN", "INFO_DATATYPE_STRING", nullptr,
    "INFO_DATATYPE_INT16",   "INFO_DATATYPE_UINT16", "INFO_DATATYPE_INT32",
    "INFO_DATATYPE_UINT32",  "INFO_DATATYPE_INT64",  "INFO_DATATYPE_UINT64",
    "INFO_DATATYPE_FLOAT64", "INFO_DATATYPE_PTR",    "INFO_DATATYPE_BOOL8",
    "INFO_DATATYPE_SIZET",   "INFO_DATATYPE_BUFFER", "INFO_DATATYPE_PTRDIFF"};

// Taking the table by reference to array lets the compiler deduce N, so the bound always matches
// the table passed in. A plain pointer parameter would lose that length.
template <size_t N> const char* NameOf(const char* const (&names)[N], int32_t value)
{
    // The sign test has to come first, because a negative value cast to size_t becomes huge. The
    // null test comes last, since it indexes the table and is valid only once the range is known;
    // it catches gaps such as entry 2 of datatype_names.
    if (value < 0 || static_cast<size_t>(value) >= N || !names[value])
        return "Unknown";
    return names[value];
}

// Keeps the number beside the name, so values without a name can still be told apart. With
// datatype_names, 1 gives "1 [INFO_DATATYPE_STRING]", 2 gives "2 [Unknown]" and -1 gives "-1
// [Unknown]".
template <size_t N> std::string Enum(int32_t value, const char* const (&names)[N])
{
    return std::to_string(value) + " [" + NameOf(names, value) + "]";
}

// Prints the address only and never dereferences it, so null or stale handles can be passed. The
// exact notation is the one the standard library stream uses for void pointers.
std::string Ptr(const void* value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Narrower unsigned arguments such as uint32_t indexes widen to 64 bits without loss. The largest
// value prints in full as 18446744073709551615, which is how an infinite timeout appears in the
// trace.
std::string Uint(uint64_t value)
{
    return std::to_string(value);
}

std::string Addr(uint64_t value)
{
    // Room for the longest result: "0x", 16 hex digits and the terminator need 19 characters.
    // Leading zeros are not printed, so 256 becomes "0x100".
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// Shows a size pointer together with the value it holds at that moment, for example an address
// followed by "[64]". A null pointer gives "[{ null }]" in the brackets. In a call line this is
// the size before the inner call changes it.
std::string Size(const size_t* value)
{
    return Ptr(value) + " [" + DumpDereferencedPointer(value) + "]";
}

// Reads a size that may be absent, treating null as 0. Methods call it before forwarding to record
// the buffer capacity the caller declared; as a later dump limit, 0 means that no byte may be
// read.
size_t Entry(const size_t* size)
{
    return size ? *size : 0;
}

// DumpInfoBuffer that reads at most `limit` bytes of the caller's buffer.
std::string DumpLimited(const void* buffer, const int32_t* type, const size_t* size, size_t limit)
{
    // The buffer is tested before the type, so a size query with a null buffer reads "{ null }"
    // whatever the type pointer holds.
    if (!buffer)
        return "{ null }";
    // Without a type there is no way to choose a width or a format, so the buffer is left unread.
    if (!type)
        return "{ unknown command datatype }";
    // Runs a fixed-width read only if `limit` covers the whole width. The read is passed as a
    // callable so that nothing touches the buffer when the check fails: limit 4 with an INT64
    // gives "{ not readable }". Only `limit` is tested, not `*size`, so fixed-width types also
    // work with a null size; with no_limit the caller must supply a buffer at least as wide as the
    // type.
    auto typed = [&](size_t width, auto read) -> std::string
    {
        if (limit < width)
            return "{ not readable }";
        return read();
    };
    switch (*type)
    {
    case INFO_DATATYPE_STRING:
    {
        // Text has no fixed width, so unlike the numeric cases it cannot be read without a size.
        if (!size)
            return "{ unknown buffer size }";
        // The smaller of the reported size and the limit bounds the read. If the caller offered 16
        // bytes and the callee reported 40 as needed, span is 16 and the 24 bytes past the buffer
        // stay untouched.
        size_t span = *size < limit ? *size : limit;
        // At most 128 characters go into the log, whatever the size of the text.
        size_t take = span < 128 ? span : 128;
        // strnlen ends at the first terminator or after `take` bytes, so text that fills its
        // buffer without a terminator is handled too.
        std::string text(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), take));
        // The mark follows the reported size, not the number of characters printed. A size of
        // exactly 128 gets no mark, 129 does, and so does a short string reported with a size of
        // 200.
        if (*size > 128)
            text += "...";
        return text;
    }
    case INFO_DATATYPE_INT16:
        return typed(2,
                     [&]
                     {
                         // Values are copied out rather than read through a cast pointer, because
                         // the buffer has no promised alignment and a direct typed read could
                         // break aliasing rules. The other multi-byte cases do the same.
                         int16_t v;
                         std::memcpy(&v, buffer, 2);
                         return std::to_string(v);
                     });
    case INFO_DATATYPE_UINT16:
        return typed(2,
                     [&]
                     {
                         uint16_t v;
                         std::memcpy(&v, buffer, 2);
                         return std::to_string(v);
                     });
    case INFO_DATATYPE_INT32:
        return typed(4,
                     [&]
                     {
                         int32_t v;
                         std::memcpy(&v, buffer, 4);
                         return std::to_string(v);
                     });
    case INFO_DATATYPE_UINT32:
        return typed(4,
                     [&]
                     {
                         uint32_t v;
                         std::memcpy(&v, buffer, 4);
                         return std::to_string(v);
                     });
    case INFO_DATATYPE_INT64:
    case INFO_DATATYPE_PTRDIFF:
        // PTRDIFF shares the signed 64-bit read, so a negative offset keeps its sign. The width is
        // a fixed 8 and does not follow sizeof(ptrdiff_t).
        return typed(8,
                     [&]
                     {
                         int64_t v;
                         std::memcpy(&v, buffer, 8);
                         return std::to_string(v);
                     });
    case INFO_DATATYPE_UINT64:
    case INFO_DATATYPE_SIZET:
        // SIZET is read as 8 bytes like UINT64, again as a fixed width.
        return typed(8,
                     [&]
                     {
                         uint64_t v;
                         std::memcpy(&v, buffer, 8);
                         return std::to_string(v);
                     });
    case INFO_DATATYPE_FLOAT64:
        return typed(8,
                     [&]
                     {
                         double v;
                         std::memcpy(&v, buffer, 8);
                         // A stream gives the short form, such as 0.5, where std::to_string would
                         // give 0.500000. Its default precision is six significant digits.
                         std::ostringstream text;
                         text << v;
                         return text.str();
                     });
    case INFO_DATATYPE_PTR:
        // The width follows the platform here, unlike the fixed 8 of the integer cases. Only the
        // stored address is printed; what it points to is not read.
        return typed(sizeof(void*),
                     [&]
                     {
                         void* v;
                         std::memcpy(&v, buffer, sizeof v);
                         return Ptr(v);
                     });
    case INFO_DATATYPE_BOOL8:
        // One byte is enough and needs no copy for alignment. Any nonzero byte prints as 1, so 255
        // and 1 look the same in the log.
        return typed(1, [&] { return std::string(*static_cast<const uint8_t*>(buffer) ? "1" : "0"); });
    // Raw buffers end up here along with every type that has no case of its own, including the
    // unnamed type 2 and values unknown to this code. They are handed on as plain bytes, clamped
    // to the limit, and need a size for the same reason as text.
    default:
        if (!size)
            return "{ unknown buffer size }";
        return DumpBufferContents(buffer, *size < limit ? *size : limit);
    }
}

// Builds the common tail of the info queries, with the type deciding how the buffer is read. The
// return code plays no part: after a failed call the outputs are printed as they stand. The size
// shown is the unclamped one, so a report of 40 for a 16-byte buffer stays visible.
std::string InfoLimited(const int32_t* piType, const void* pBuffer, const size_t* piSize, size_t limit)
{
    std::string text = "*piType=";
    text += piType ? Enum(*piType, datatype_names) : std::string("{ null }");
    text += ", *pBuffer=" + DumpLimited(pBuffer, piType, piSize, limit);
    text += ", *piSize=" + (piSize ? std::to_string(*piSize) : std::string("{ null }"));
    return text;
}

std::string GenericLimited(const void* pBuffer, const size_t* piSize, size_t limit)
{
    // Port data carries no type, so it is dumped as raw bytes first.
    const int32_t bufferType = INFO_DATATYPE_BUFFER;
    std::string text = DumpLimited(pBuffer, &bufferType, piSize, limit);
    // Register-sized data also gets a numeric reading. The limit test keeps the memcpy calls below
    // inside the caller's buffer: if the size grew from 2 to 4 during the call, the number is left
    // out. Other sizes, including 1, show bytes only.
    if (pBuffer && piSize && (*piSize == 2 || *piSize == 4 || *piSize == 8) && *piSize <= limit)
    {
        uint64_t u = 0;
        int64_t s = 0;
        if (*piSize == 2)
        {
            uint16_t v;
            std::memcpy(&v, pBuffer, 2);
            u = v;
            // The cast to the narrow signed type must come before widening, or the sign would be
            // lost. Bytes FF FF give u = 65535 and s = -1, logged as "[65535U, -1S]".
            s = static_cast<int16_t>(v);
        }
        else if (*piSize == 4)
        {
            uint32_t v;
            std::memcpy(&v, pBuffer, 4);
            u = v;
            // Same order of casts for 32 bits: 0xFFFFFFFE is logged as "[4294967294U, -2S]". The
            // bytes are taken in host order.
            s = static_cast<int32_t>(v);
        }
        else
        {
            std::memcpy(&u, pBuffer, 8);
            s = static_cast<int64_t>(u);
        }
        text += " [" + std::to_string(u) + "U, " + std::to_string(s) + "S]";
    }
    return text;
}

// Takes the length by value, so its address is never null and the "unknown buffer size" answer
// cannot occur. Callers turn a missing size into 0 with Entry, which prints as empty text. A null
// buffer still gives "{ null }".
std::string Text(const void* buffer, size_t n, size_t limit = no_limit)
{
    const int32_t type = INFO_DATATYPE_STRING;
    return DumpLimited(buffer, &type, &n, limit);
}

// Takes the length by pointer, unlike Text, so that a missing size is reported as unknown instead
// of passing for an empty buffer.
std::string Bytes(const void* buffer, const size_t* n, size_t limit = no_limit)
{
    const int32_t type = INFO_DATATYPE_BUFFER;
    return DumpLimited(buffer, &type, n, limit);
}

std::string Arg(const char* label, const std::string& value)
{
    return std::string(label) + "=" + value;
}

// The list holds finished "label=value" strings, so all formatting is done before this function
// starts. Callers must therefore test Tracing themselves; a test in here would come too late to
// save the work.
void CallLine(const char* function, std::initializer_list<std::string> args)
{
    TLLogMessage line("TLCall", TLLogInfo);
    line << "Called " << function << " (";
    // Puts separators between arguments only, so an empty list gives "Called GCInitLib ()".
    bool first = true;
    for (const auto& arg : args)
    {
        if (!first)
            line << ", ";
        line << arg;
        first = false;
    }
    line << ")" << std::endl;
}

// Writes the second half of a trace pair, for example "...returned 0 [GC_ERR_SUCCESS], *piSize=4".
// Outputs normally start with a comma because they follow the code; firstWithoutComma drops the
// one before the first output, and GCGetLastError uses it.
void ResultLine(GC_ERROR result, std::initializer_list<std::string> outputs, bool firstWithoutComma = false)
{
    TLLogMessage line("TLCall", TLLogInfo);
    line << "...returned " << result << " [" << RetValToStr(result) << "]";
    bool first = true;
    for (const auto& output : outputs)
    {
        if (!(first && firstWithoutComma))
            line << ", ";
        line << output;
        first = false;
    }
    line << std::endl;
}

// Asked afresh before and after each forwarded call. If the log level changes while a call runs,
// the trace may hold just one line of the pair, so neither line may rely on something set up while
// writing the other.
bool Tracing()
{
    return TLLogEnabled(TLLogInfo);
}

// Turns an element count into the byte length of an array with 24 bytes per element, as used for
// stacked port entries and chunk records: 3 elements give 72. Null gives 0. If either structure
// changed size, its dump would cover the wrong length.
size_t Count24(const size_t* count)
{
    return count ? *count * 24 : 0;
}

} // namespace

// Success and the range -1001 to -1022 have names, with both ends included. Everything else, such
// as -1000, -1023 or a positive number, is Unknown, so callers print the number next to it.
std::string RetValToStr(int code)
{
    if (code == 0)
        return "GC_ERR_SUCCESS";
    if (code <= -1001 && code >= -1022)
        return GenTLErrorName(code);
    return "Unknown";
}

// Formats through operator<<, so T must be streamable and 8-bit integer types would come out as
// characters. The null test lets optional output pointers be passed without a check.
template <typename T> std::string DumpDereferencedPointer(const T* value)
{
    if (!value)
        return "{ null }";
    std::ostringstream text;
    text << *value;
    return text.str();
}

// A stream would print 1 or 0 by default; this version gives words.
template <> std::string DumpDereferencedPointer<bool>(const bool* value)
{
    if (!value)
        return "{ null }";
    return *value ? "true" : "false";
}

// Sends stored handles through Ptr, so a handle returned by one call is written just like the same
// handle passed to a later one, and the log can be searched for it.
template <> std::string DumpDereferencedPointer<void*>(void* const* value)
{
    if (!value)
        return "{ null }";
    return Ptr(*value);
}

// The template body is in a source file, so other translation units can link only to the types
// instantiated or specialized here. These two match uint32_t and, where size_t is unsigned long,
// the size pointers.
template std::string DumpDereferencedPointer<unsigned int>(const unsigned int*);
template std::string DumpDereferencedPointer<unsigned long>(const unsigned long*);

// Trusts `*size` completely. Use it only when that many bytes are readable; after a call that may
// have raised the size, the capped helper is needed.
std::string DumpInfoBuffer(const void* buffer, const int32_t* type, const size_t* size)
{
    return DumpLimited(buffer, type, size, no_limit);
}

// Same text as the info result lines, but without the entry-size cap, so the buffer must hold as
// many bytes as the type and `*piSize` call for.
std::string DumpInfoCmdVals(const int32_t* piType, const void* pBuffer, const size_t* piSize)
{
    return InfoLimited(piType, pBuffer, piSize, no_limit);
}

// Suits data the caller supplies, where the size describes what is present. GCWritePort uses it
// that way before forwarding.
std::string DumpGenericBufferWithDeref(const void* pBuffer, const size_t* piSize)
{
    return GenericLimited(pBuffer, piSize, no_limit);
}

namespace
{
// Needed because bool8_t is an 8-bit integer, which the generic template would stream as a raw
// character. Any nonzero value counts as true.
std::string Flag(const bool8_t* value)
{
    if (!value)
        return "{ null }";
    return *value ? "true" : "false";
}

// Gives the void* specialization a plain name that the one-output macro can take as its Dump
// argument. It sits below that specialization, which must be declared before its first use.
std::string Handle(void* const* value)
{
    return DumpDereferencedPointer<void*>(value);
}
} // namespace

// Each operation: call line, forwarded call, result line. Dumps in result lines read no more of a
// caller's buffer than the size it declared on entry.

#define KELVA_TRACE_INFO_RESULT(result, type, buffer, size, entry)                                           \
    ResultLine(result, {InfoLimited(type, buffer, size, buffer && size ? entry : 0)})

GC_ERROR GenTLSrvLogged::GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // Taken outside the Tracing test, because the result line may be written even if the call line
    // was not. Reading it after the inner call would give the new size, not the capacity of the
    // caller's buffer.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("GCGetInfo", {Arg("iInfoCmd", Enum(iInfoCmd, tl_info_names)), Arg("piType", Ptr(piType)),
                               Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->GCGetInfo(iInfoCmd, piType, pBuffer, piSize);
    // Type, data and size are read back through the caller's pointers. With a null buffer this is
    // the usual size query: the line then shows "*pBuffer={ null }" and the required size.
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("GCGetLastError", {Arg("piErrorCode", Ptr(piErrorCode)), Arg("sErrText", Ptr(sErrText)),
                                    Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->GCGetLastError(piErrorCode, sErrText, piSize);
    if (Tracing())
    {
        // The output error code is decoded like a return value, though it is a separate number:
        // the call itself may return 0 while `*piErrorCode` holds an earlier failure.
        std::string code = piErrorCode ? std::to_string(*piErrorCode) + " [" + RetValToStr(*piErrorCode) + "]"
                                       : std::string("{ null }");
        // The text is bounded twice, by the size now in `*piSize` and by the size on entry. The
        // final `true` lets "*piErrorCode=" follow the closing bracket directly, which matters to
        // anything that parses the log.
        ResultLine(r, {Arg("*piErrorCode", code), Arg("*sErrText", Text(sErrText, Entry(piSize), entry))},
                   true);
    }
    return r;
}

GC_ERROR GenTLSrvLogged::GCInitLib()
{
    // An empty list still produces a call line, so calls without arguments keep the two-line
    // pattern.
    if (Tracing())
        CallLine("GCInitLib", {});
    GC_ERROR r = inner->GCInitLib();
    if (Tracing())
        ResultLine(r, {});
    return r;
}

GC_ERROR GenTLSrvLogged::GCCloseLib()
{
    // The call line is written before forwarding, so a shutdown that hangs or crashes inside
    // `inner` still leaves its name in the log.
    if (Tracing())
        CallLine("GCCloseLib", {});
    GC_ERROR r = inner->GCCloseLib();
    if (Tracing())
        ResultLine(r, {});
    return r;
}

GC_ERROR GenTLSrvLogged::GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    // For a read, the size is the number of bytes requested on entry and may be changed by the
    // call. The request is kept here as the upper bound for the dump.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("GCReadPort", {Arg("hPort", Ptr(hPort)), Arg("iAddress", Addr(iAddress)),
                                Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->GCReadPort(hPort, iAddress, pBuffer, piSize);
    // `*pBuffer` appears only in the result line, since before the call it holds nothing of
    // interest. A 4-byte register shows up as bytes plus its unsigned and signed value.
    if (Tracing())
        ResultLine(r, {Arg("*pBuffer", GenericLimited(pBuffer, piSize, entry)),
                       Arg("*piSize", DumpDereferencedPointer(piSize))});
    return r;
}

GC_ERROR GenTLSrvLogged::GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer,
                                     size_t* piSize)
{
    // The data is an input, so it is dumped before the call and needs no entry limit. The result
    // line repeats only the size, which the inner call may have changed.
    if (Tracing())
        CallLine("GCWritePort",
                 {Arg("hPort", Ptr(hPort)), Arg("iAddress", Addr(iAddress)),
                  Arg("*pBuffer", DumpGenericBufferWithDeref(pBuffer, piSize)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->GCWritePort(hPort, iAddress, pBuffer, piSize);
    if (Tracing())
        ResultLine(r, {Arg("*piSize", DumpDereferencedPointer(piSize))});
    return r;
}

GC_ERROR GenTLSrvLogged::GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    // The URL is shortened to 128 characters by Text, and the entry size caps it further if the
    // buffer was smaller. The full length is not part of the result line.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("GCGetPortURL",
                 {Arg("hPort", Ptr(hPort)), Arg("sURL", Ptr(sURL)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->GCGetPortURL(hPort, sURL, piSize);
    if (Tracing())
        ResultLine(r, {Arg("*sURL", Text(sURL, Entry(piSize), entry))});
    return r;
}

GC_ERROR GenTLSrvLogged::GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize)
{
    // Follows the same steps as GCGetInfo, with the port handle added and the port command table
    // for names.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("GCGetPortInfo",
                 {Arg("hPort", Ptr(hPort)), Arg("iInfoCmd", Enum(iInfoCmd, port_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->GCGetPortInfo(hPort, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID,
                                         EVENT_HANDLE* phEvent)
{
    if (Tracing())
        CallLine("GCRegisterEvent",
                 {Arg("hEventSrc", Ptr(hEventSrc)), Arg("iEventID", Enum(iEventID, event_type_names)),
                  Arg("phEvent", Ptr(phEvent))});
    GC_ERROR r = inner->GCRegisterEvent(hEventSrc, iEventID, phEvent);
    // `*phEvent` is the handle to look for in later EventGetData and EventKill lines. On failure
    // it shows whatever the caller's variable holds.
    if (Tracing())
        ResultLine(r, {Arg("*phEvent", Handle(phEvent))});
    return r;
}

GC_ERROR GenTLSrvLogged::GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    // Events are removed by source and type, not by event handle, so this line has to be matched
    // with the registration through hEventSrc and iEventID.
    if (Tracing())
        CallLine("GCUnregisterEvent",
                 {Arg("hEventSrc", Ptr(hEventSrc)), Arg("iEventID", Enum(iEventID, event_type_names))});
    GC_ERROR r = inner->GCUnregisterEvent(hEventSrc, iEventID);
    if (Tracing())
        ResultLine(r, {});
    return r;
}

GC_ERROR GenTLSrvLogged::EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    const size_t entry = Entry(piSize);
    // Logged before the wait begins, so a thread blocked on a long timeout can be recognised by a
    // call line without a result line after it.
    if (Tracing())
        CallLine("EventGetData", {Arg("hEvent", Ptr(hEvent)), Arg("pBuffer", Ptr(pBuffer)),
                                  Arg("piSize", Size(piSize)), Arg("iTimeout", Uint(iTimeout))});
    GC_ERROR r = inner->EventGetData(hEvent, pBuffer, piSize, iTimeout);
    // The event data has no type at this level and is shown as bytes. The dump covers the smaller
    // of the reported size and the entry size, whether or not an event arrived.
    if (Tracing())
        ResultLine(r, {Arg("*pBuffer", Bytes(pBuffer, piSize, entry)),
                       Arg("*piSize", DumpDereferencedPointer(piSize))});
    return r;
}

GC_ERROR GenTLSrvLogged::EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                          EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                          void* pOutBuffer, size_t* piOutSize)
{
    // Two buffers are involved, and only the output one needs its size saved. The input length is
    // passed by value and cannot change during the call.
    const size_t entry = Entry(piOutSize);
    // The input bytes are dumped over the full iInSize, which the caller must be able to back. The
    // output parameters appear under the labels pBuffer and piSize, so that is what to search the
    // log for.
    if (Tracing())
        CallLine("EventGetDataInfo",
                 {Arg("hEvent", Ptr(hEvent)), Arg("*pInBuffer", Bytes(pInBuffer, &iInSize)),
                  Arg("iInSize", Uint(iInSize)), Arg("iInfoCmd", Enum(iInfoCmd, event_data_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pOutBuffer)),
                  Arg("piSize", Size(piOutSize))});
    GC_ERROR r = inner->EventGetDataInfo(hEvent, pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pOutBuffer, piOutSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize)
{
    // Queries the event object itself, such as its queue length, and not the data of one event;
    // otherwise the steps match the other info queries.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("EventGetInfo",
                 {Arg("hEvent", Ptr(hEvent)), Arg("iInfoCmd", Enum(iInfoCmd, event_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->EventGetInfo(hEvent, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

// Generates a complete method for calls that take one handle and return only a code. `#Function`
// makes the logged name from the method name, so the two cannot drift apart. The parameter is
// spelled void*, which matches the declarations because GenTL handle types are void pointers.
#define KELVA_TRACE_SIMPLE(Function, HandleLabel, HandleValue)                                               \
    GC_ERROR GenTLSrvLogged::Function(void* HandleValue)                                                     \
    {                                                                                                        \
        if (Tracing())                                                                                       \
            CallLine(#Function, {Arg(HandleLabel, Ptr(HandleValue))});                                       \
        GC_ERROR r = inner->Function(HandleValue);                                                           \
        if (Tracing())                                                                                       \
            ResultLine(r, {});                                                                               \
        return r;                                                                                            \
    }

// Each name must exist both as a method of this class and on `inner` with a single handle
// parameter. For the close calls the handle is logged as a bare address, so formatting it stays
// valid after the object is gone.
KELVA_TRACE_SIMPLE(EventFlush, "hEvent", hEvent)
KELVA_TRACE_SIMPLE(EventKill, "hEvent", hEvent)
KELVA_TRACE_SIMPLE(TLClose, "hTL", hTL)
KELVA_TRACE_SIMPLE(IFClose, "hIface", hIface)
KELVA_TRACE_SIMPLE(DevClose, "hDevice", hDevice)
KELVA_TRACE_SIMPLE(DSClose, "hDataStream", hDataStream)

// Functions whose only output is one value behind a pointer.
#define KELVA_TRACE_OUT1(Function, HandleLabel, HandleValue, OutType, OutLabel, OutValue, Dump)              \
    GC_ERROR GenTLSrvLogged::Function(void* HandleValue, OutType* OutValue)                                  \
    {                                                                                                        \
        if (Tracing())                                                                                       \
            CallLine(#Function, {Arg(HandleLabel, Ptr(HandleValue)), Arg(OutLabel, Ptr(OutValue))});         \
        GC_ERROR r = inner->Function(HandleValue, OutValue);                                                 \
        if (Tracing())                                                                                       \
            ResultLine(r, {Arg("*" OutLabel, Dump(OutValue))});                                              \
        return r;                                                                                            \
    }

KELVA_TRACE_OUT1(TLGetNumInterfaces, "hTL", hTL, uint32_t, "piNumIfaces", piNumIfaces,
                 DumpDereferencedPointer)
KELVA_TRACE_OUT1(IFGetNumDevices, "hIface", hIface, uint32_t, "piNumDevices", piNumDevices,
                 DumpDereferencedPointer)
KELVA_TRACE_OUT1(DevGetPort, "hDevice", hDevice, PORT_HANDLE, "phRemoteDevice", phRemoteDevice, Handle)
KELVA_TRACE_OUT1(DevGetNumDataStreams, "hDevice", hDevice, uint32_t, "piNumDataStreams", piNumDataStreams,
                 DumpDereferencedPointer)
KELVA_TRACE_OUT1(GCGetNumPortURLs, "hPort", hPort, uint32_t, "piNumURLs", piNumURLs, DumpDereferencedPointer)
KELVA_TRACE_OUT1(IFGetParentTL, "hIface", hIface, TL_HANDLE, "phSystem", phSystem, Handle)
KELVA_TRACE_OUT1(DevGetParentIF, "hDevice", hDevice, IF_HANDLE, "phIface", phIface, Handle)
KELVA_TRACE_OUT1(DSGetParentDev, "hDataStream", hDataStream, DEV_HANDLE, "phDevice", phDevice, Handle)

GC_ERROR GenTLSrvLogged::TLOpen(TL_HANDLE* phTL)
{
    // The result is stored through phTL, so the call line can show only where it will be written;
    // the handle itself appears in the result line.
    if (Tracing())
        CallLine("TLOpen", {Arg("phTL", Ptr(phTL))});
    GC_ERROR r = inner->TLOpen(phTL);
    if (Tracing())
        ResultLine(r, {Arg("*phTL", Handle(phTL))});
    return r;
}

GC_ERROR GenTLSrvLogged::TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize)
{
    // Like GCGetInfo, but for an opened system. Both use tl_info_names, and the presence of hTL
    // tells their lines apart.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("TLGetInfo",
                 {Arg("hTL", Ptr(hTL)), Arg("iInfoCmd", Enum(iInfoCmd, tl_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->TLGetInfo(hTL, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

// Identifier queries: text and size outputs.
#define KELVA_TRACE_ID(Function, HandleLabel, HandleValue, IdLabel)                                          \
    GC_ERROR GenTLSrvLogged::Function(void* HandleValue, uint32_t iIndex, char* id, size_t* piSize)          \
    {                                                                                                        \
        const size_t entry = Entry(piSize);                                                                  \
        if (Tracing())                                                                                       \
            CallLine(#Function, {Arg(HandleLabel, Ptr(HandleValue)), Arg("iIndex", Uint(iIndex)),            \
                                 Arg(IdLabel, Ptr(id)), Arg("piSize", Size(piSize))});                       \
        GC_ERROR r = inner->Function(HandleValue, iIndex, id, piSize);                                       \
        if (Tracing())                                                                                       \
            ResultLine(r, {Arg("*" IdLabel, Text(id, Entry(piSize), entry)),                                 \
                           Arg("*piSize", DumpDereferencedPointer(piSize))});                                \
        return r;                                                                                            \
    }

// The last argument is only the log label; the parameter is always called `id`. It must be a
// string literal, because the macro joins it with "*" at compile time to label the output.
// Existing labels are part of the log format, so each is printed exactly as written here.
KELVA_TRACE_ID(TLGetInterfaceID, "hTL", hTL, "sInterfaceID")
KELVA_TRACE_ID(IFGetDeviceID, "hIface", hIface, "sIDeviceID")
KELVA_TRACE_ID(DevGetDataStreamID, "hDevice", hDevice, "sDataStreamID")

GC_ERROR GenTLSrvLogged::TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // Works on an interface that need not be open, named by sIfaceID. That string is forwarded but
    // is not among the logged arguments.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("TLGetInterfaceInfo",
                 {Arg("hTL", Ptr(hTL)), Arg("iInfoCmd", Enum(iInfoCmd, interface_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->TLGetInterfaceInfo(hTL, sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    // The ID is an input string and is logged by content. Its length is measured here, with null
    // guarded because strlen must not receive it; DumpLimited then prints "{ null }". IDs over 128
    // characters are shortened in the log but forwarded whole.
    if (Tracing())
        CallLine("TLOpenInterface", {Arg("hTL", Ptr(hTL)),
                                     Arg("*sIfaceID", Text(sIfaceID, sIfaceID ? std::strlen(sIfaceID) : 0)),
                                     Arg("phIface", Ptr(phIface))});
    GC_ERROR r = inner->TLOpenInterface(hTL, sIfaceID, phIface);
    if (Tracing())
        ResultLine(r, {Arg("*phIface", Handle(phIface))});
    return r;
}

// Generates the list-refresh methods, which take a timeout and report through an optional flag.
// Flag accepts null, so a caller that ignores the flag gets "{ null }". The result label is
// pbChanged without a star although the pointed-to value is shown.
#define KELVA_TRACE_UPDATE(Function, HandleLabel, HandleValue)                                               \
    GC_ERROR GenTLSrvLogged::Function(void* HandleValue, bool8_t* pbChanged, uint64_t iTimeout)              \
    {                                                                                                        \
        if (Tracing())                                                                                       \
            CallLine(#Function, {Arg(HandleLabel, Ptr(HandleValue)), Arg("pbChanged", Ptr(pbChanged)),       \
                                 Arg("iTimeout", Uint(iTimeout))});                                          \
        GC_ERROR r = inner->Function(HandleValue, pbChanged, iTimeout);                                      \
        if (Tracing())                                                                                       \
            ResultLine(r, {Arg("pbChanged", Flag(pbChanged))});                                              \
        return r;                                                                                            \
    }

// Both methods share one signature and differ only in name and handle label. A refresh can wait up
// to iTimeout, so some time may pass between its two log lines.
KELVA_TRACE_UPDATE(TLUpdateInterfaceList, "hTL", hTL)
KELVA_TRACE_UPDATE(IFUpdateDeviceList, "hIface", hIface)

GC_ERROR GenTLSrvLogged::IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize)
{
    // Counterpart of TLGetInterfaceInfo for an interface that is already open: the handle replaces
    // the ID, and the commands are named from the same table.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("IFGetInfo",
                 {Arg("hIface", Ptr(hIface)), Arg("iInfoCmd", Enum(iInfoCmd, interface_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->IFGetInfo(hIface, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // sDeviceID is forwarded but is not among the logged arguments; the capacity is saved and used
    // as in the other info queries.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("IFGetDeviceInfo",
                 {Arg("hIface", Ptr(hIface)), Arg("iInfoCmd", Enum(iInfoCmd, device_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->IFGetDeviceInfo(hIface, sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                                      DEV_HANDLE* phDevice)
{
    // The requested access mode is logged with its name, for example "4
    // [DEVICE_ACCESS_EXCLUSIVE]", which helps when an open is refused. An unusual flag value is
    // not checked here and goes to `inner` as given.
    if (Tracing())
        CallLine("IFOpenDevice",
                 {Arg("hIface", Ptr(hIface)),
                  Arg("*sDeviceID", Text(sDeviceID, sDeviceID ? std::strlen(sDeviceID) : 0)),
                  Arg("iOpenFlags", Enum(iOpenFlags, open_flag_names)), Arg("phDevice", Ptr(phDevice))});
    GC_ERROR r = inner->IFOpenDevice(hIface, sDeviceID, iOpenFlags, phDevice);
    if (Tracing())
        ResultLine(r, {Arg("*phDevice", Handle(phDevice))});
    return r;
}

GC_ERROR GenTLSrvLogged::DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID,
                                           DS_HANDLE* phDataStream)
{
    // Same treatment of the ID string as in the other open calls: null is allowed for, the length
    // is measured here, and the original pointer is what gets forwarded.
    if (Tracing())
        CallLine("DevOpenDataStream",
                 {Arg("hDevice", Ptr(hDevice)),
                  Arg("*sDataStreamID", Text(sDataStreamID, sDataStreamID ? std::strlen(sDataStreamID) : 0)),
                  Arg("phDataStream", Ptr(phDataStream))});
    GC_ERROR r = inner->DevOpenDataStream(hDevice, sDataStreamID, phDataStream);
    if (Tracing())
        ResultLine(r, {Arg("*phDataStream", Handle(phDataStream))});
    return r;
}

GC_ERROR GenTLSrvLogged::DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pBuffer, size_t* piSize)
{
    // The device is identified by its handle here, so the call line is complete on its own, and
    // the result depends on the type the inner call reports.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("DevGetInfo",
                 {Arg("hDevice", Ptr(hDevice)), Arg("iInfoCmd", Enum(iInfoCmd, device_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->DevGetInfo(hDevice, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                          BUFFER_HANDLE* phBuffer)
{
    // The buffer is logged by address only. It is memory for later image data, so its content is
    // of no use here and could be large. pPrivate is the caller's own pointer and is likewise
    // never followed.
    if (Tracing())
        CallLine("DSAnnounceBuffer",
                 {Arg("hDataStream", Ptr(hDataStream)), Arg("pBuffer", Ptr(pBuffer)),
                  Arg("iSize", Uint(iSize)), Arg("pPrivate", Ptr(pPrivate)), Arg("phBuffer", Ptr(phBuffer))});
    GC_ERROR r = inner->DSAnnounceBuffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer);
    if (Tracing())
        ResultLine(r, {Arg("*phBuffer", Handle(phBuffer))});
    return r;
}

GC_ERROR GenTLSrvLogged::DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                                  BUFFER_HANDLE* phBuffer)
{
    // No buffer address is logged, as the memory is not supplied by the caller. The handle in the
    // result line is the only link to it at this point.
    if (Tracing())
        CallLine("DSAllocAndAnnounceBuffer",
                 {Arg("hDataStream", Ptr(hDataStream)), Arg("iSize", Uint(iSize)),
                  Arg("pPrivate", Ptr(pPrivate)), Arg("phBuffer", Ptr(phBuffer))});
    GC_ERROR r = inner->DSAllocAndAnnounceBuffer(hDataStream, iSize, pPrivate, phBuffer);
    if (Tracing())
        ResultLine(r, {Arg("*phBuffer", Handle(phBuffer))});
    return r;
}

GC_ERROR GenTLSrvLogged::DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    // The operation name tells which queues are affected, for example "2
    // [ACQ_QUEUE_ALL_TO_INPUT]". The call has no outputs, so the result line carries the code
    // alone.
    if (Tracing())
        CallLine("DSFlushQueue",
                 {Arg("hDataStream", Ptr(hDataStream)), Arg("iOperation", Enum(iOperation, flush_names))});
    GC_ERROR r = inner->DSFlushQueue(hDataStream, iOperation);
    if (Tracing())
        ResultLine(r, {});
    return r;
}

GC_ERROR GenTLSrvLogged::DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                            uint64_t iNumToAcquire)
{
    // An unlimited acquisition is requested with the largest 64-bit value, so it shows as
    // 18446744073709551615 and not as a word.
    if (Tracing())
        CallLine("DSStartAcquisition", {Arg("hDataStream", Ptr(hDataStream)),
                                        Arg("iStartFlags", Enum(iStartFlags, start_flag_names)),
                                        Arg("iNumToAcquire", Uint(iNumToAcquire))});
    GC_ERROR r = inner->DSStartAcquisition(hDataStream, iStartFlags, iNumToAcquire);
    if (Tracing())
        ResultLine(r, {});
    return r;
}

GC_ERROR GenTLSrvLogged::DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    // Value 0 is logged as ACQ_STOP_FLAGS_DEFAULT and 1 as ACQ_STOP_FLAGS_KILL; a combination with
    // other bits would print as Unknown next to its number.
    if (Tracing())
        CallLine("DSStopAcquisition", {Arg("hDataStream", Ptr(hDataStream)),
                                       Arg("iStopFlags", Enum(iStopFlags, stop_flag_names))});
    GC_ERROR r = inner->DSStopAcquisition(hDataStream, iStopFlags);
    if (Tracing())
        ResultLine(r, {});
    return r;
}

GC_ERROR GenTLSrvLogged::DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize)
{
    // Stream queries return several types, such as counters, sizes and flags, so the result text
    // relies on `*piType` as set by the inner call. The saved capacity guards against a reported
    // type wider than the buffer.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("DSGetInfo",
                 {Arg("hDataStream", Ptr(hDataStream)), Arg("iInfoCmd", Enum(iInfoCmd, stream_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->DSGetInfo(hDataStream, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    if (Tracing())
        CallLine("DSGetBufferID", {Arg("hDataStream", Ptr(hDataStream)), Arg("iIndex", Uint(iIndex)),
                                   Arg("phBuffer", Ptr(phBuffer))});
    GC_ERROR r = inner->DSGetBufferID(hDataStream, iIndex, phBuffer);
    // Shows the handle found at iIndex. It can be matched with the handle logged when the buffer
    // was announced.
    if (Tracing())
        ResultLine(r, {Arg("*phBuffer", Handle(phBuffer))});
    return r;
}

GC_ERROR GenTLSrvLogged::DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer,
                                        void** pPrivate)
{
    // pBuffer and pPrivate are addresses of the caller's pointer variables here, not the buffer
    // and the private data themselves.
    if (Tracing())
        CallLine("DSRevokeBuffer", {Arg("hDataStream", Ptr(hDataStream)), Arg("hBuffer", Ptr(hBuffer)),
                                    Arg("pBuffer", Ptr(pBuffer)), Arg("pPrivate", Ptr(pPrivate))});
    GC_ERROR r = inner->DSRevokeBuffer(hDataStream, hBuffer, pBuffer, pPrivate);
    // Prints the pointers handed back, without following them. Either output may be null and then
    // reads "{ null }".
    if (Tracing())
        ResultLine(r, {Arg("*pBuffer", Handle(pBuffer)), Arg("*pPrivate", Handle(pPrivate))});
    return r;
}

GC_ERROR GenTLSrvLogged::DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    // Runs once per buffer cycle during acquisition, so with info logging on these lines can make
    // up much of the log. With logging off the added cost is the two Tracing tests.
    if (Tracing())
        CallLine("DSQueueBuffer", {Arg("hDataStream", Ptr(hDataStream)), Arg("hBuffer", Ptr(hBuffer))});
    GC_ERROR r = inner->DSQueueBuffer(hDataStream, hBuffer);
    if (Tracing())
        ResultLine(r, {});
    return r;
}

GC_ERROR GenTLSrvLogged::DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                         BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                         size_t* piSize)
{
    // Pointer results, such as the buffer base, are printed as addresses, so this dump never reads
    // image data.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("DSGetBufferInfo",
                 {Arg("hDataStream", Ptr(hDataStream)), Arg("hBuffer", Ptr(hBuffer)),
                  Arg("iInfoCmd", Enum(iInfoCmd, buffer_info_names)), Arg("piType", Ptr(piType)),
                  Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->DSGetBufferInfo(hDataStream, hBuffer, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // Extends GCGetPortInfo with an index that selects one of the port's URLs; the index is logged
    // but not checked here.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("GCGetPortURLInfo",
                 {Arg("hPort", Ptr(hPort)), Arg("iURLIndex", Uint(iURLIndex)),
                  Arg("iInfoCmd", Enum(iInfoCmd, url_info_names)), Arg("piType", Ptr(piType)),
                  Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r = inner->GCGetPortURLInfo(hPort, iURLIndex, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

GC_ERROR GenTLSrvLogged::GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                           size_t* piNumEntries)
{
    // The capacity is counted in entries, not bytes, so it is converted first: 2 entries give a
    // limit of 48 bytes.
    const size_t entryBytes = Count24(piNumEntries);
    if (Tracing())
        CallLine("GCReadPortStacked", {Arg("hPort", Ptr(hPort)), Arg("pEntries", Ptr(pEntries)),
                                       Arg("*piNumEntries", DumpDereferencedPointer(piNumEntries))});
    GC_ERROR r = inner->GCReadPortStacked(hPort, pEntries, piNumEntries);
    if (Tracing())
    {
        // Counted again, because the inner call may have changed the number of entries. With 5
        // entries on entry and 3 afterwards, 72 of the 120 bytes are dumped.
        size_t bytes = Count24(piNumEntries);
        // A missing count is passed on as null so that it prints as an unknown size; the address
        // of `bytes` would make it look like an empty array. The dump shows the entry records
        // themselves, and pointers inside them are not followed.
        ResultLine(r, {Arg("*pEntries", Bytes(pEntries, piNumEntries ? &bytes : nullptr, entryBytes)),
                       Arg("*piNumEntries", DumpDereferencedPointer(piNumEntries))});
    }
    return r;
}

GC_ERROR GenTLSrvLogged::GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                            size_t* piNumEntries)
{
    if (Tracing())
    {
        // The array is an input, so the count given by the caller describes what is readable and
        // no limit is needed. `bytes` is computed inside the Tracing block, since nothing after
        // the forwarded call uses it.
        size_t bytes = Count24(piNumEntries);
        CallLine("GCWritePortStacked", {Arg("hPort", Ptr(hPort)),
                                        Arg("*pEntries", Bytes(pEntries, piNumEntries ? &bytes : nullptr)),
                                        Arg("*piNumEntries", DumpDereferencedPointer(piNumEntries))});
    }
    GC_ERROR r = inner->GCWritePortStacked(hPort, pEntries, piNumEntries);
    // Only the count is logged afterwards. Compared with the call line, it shows whether the inner
    // call changed the number of entries.
    if (Tracing())
        ResultLine(r, {Arg("*piNumEntries", DumpDereferencedPointer(piNumEntries))});
    return r;
}

GC_ERROR GenTLSrvLogged::DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                              SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks)
{
    // As with stacked reads, the array capacity must be saved before the inner call can replace
    // the count. A null pChunkData, used to ask for the number of chunks, prints as "{ null }"
    // whatever the count.
    const size_t entryBytes = Count24(piNumChunks);
    if (Tracing())
        CallLine("DSGetBufferChunkData",
                 {Arg("hDataStream", Ptr(hDataStream)), Arg("hBuffer", Ptr(hBuffer)),
                  Arg("pChunkData", Ptr(pChunkData)), Arg("piNumChunks", Ptr(piNumChunks))});
    // The call line above shows piNumChunks as an address only, so the count offered by the caller
    // does not appear in the trace; the result line shows the count after the call.
    GC_ERROR r = inner->DSGetBufferChunkData(hDataStream, hBuffer, pChunkData, piNumChunks);
    if (Tracing())
    {
        size_t bytes = Count24(piNumChunks);
        ResultLine(r, {Arg("*pChunkData", Bytes(pChunkData, piNumChunks ? &bytes : nullptr, entryBytes)),
                       Arg("*piNumChunks", DumpDereferencedPointer(piNumChunks))});
    }
    return r;
}

GC_ERROR GenTLSrvLogged::DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                             uint32_t* piNumParts)
{
    // Not built with the one-output macro, because that covers a single handle and this call needs
    // both the stream and the buffer handle.
    if (Tracing())
        CallLine("DSGetNumBufferParts", {Arg("hDataStream", Ptr(hDataStream)), Arg("hBuffer", Ptr(hBuffer)),
                                         Arg("piNumParts", Ptr(piNumParts))});
    GC_ERROR r = inner->DSGetNumBufferParts(hDataStream, hBuffer, piNumParts);
    if (Tracing())
        ResultLine(r, {Arg("*piNumParts", DumpDereferencedPointer(piNumParts))});
    return r;
}

GC_ERROR GenTLSrvLogged::DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                             uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
                                             INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // iPartIndex selects one part of a multi-part buffer and is forwarded unchecked. The remaining
    // steps, including this saved capacity, are those of DSGetBufferInfo, with the part command
    // table for names.
    const size_t entry = Entry(piSize);
    if (Tracing())
        CallLine("DSGetBufferPartInfo",
                 {Arg("hDataStream", Ptr(hDataStream)), Arg("hBuffer", Ptr(hBuffer)),
                  Arg("iPartIndex", Uint(iPartIndex)), Arg("iInfoCmd", Enum(iInfoCmd, part_info_names)),
                  Arg("piType", Ptr(piType)), Arg("pBuffer", Ptr(pBuffer)), Arg("piSize", Size(piSize))});
    GC_ERROR r =
        inner->DSGetBufferPartInfo(hDataStream, hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
    if (Tracing())
        KELVA_TRACE_INFO_RESULT(r, piType, pBuffer, piSize, entry);
    return r;
}

} // namespace GenTLCore
