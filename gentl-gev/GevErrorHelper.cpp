/*
 * Translates 16-bit protocol library statuses into GenTL codes and texts, and maps log levels
 * between the library and the producer log. Code and text come from separate places: a switch
 * picks the code, while a table supplies name and message, so a new status may need an entry in
 * both. Report joins the two for callers that record a failure and return it in one step.
 * CameraLogMask and ProducerLogLevel must agree on the level bits: the first selects the lines a
 * camera should emit, the second the level at which each is filed.
 */
#include "GevErrorHelper.h"

#include "ErrorHandling.h"
#include "GenTL.h"
#include "Logger.h"
#include "q7m_gev.h"

namespace GenTLCore
{
namespace Kelva
{

namespace
{

// Either text may be null on its own, and the lookups then substitute the fallback for just that
// text.
struct StatusText
{
    unsigned short status;
    const char* name;    // null: "UNKNOWN ERROR"
    const char* message; // null: the default message
};

const char* const unknown_name = "UNKNOWN ERROR";
const char* const default_message = "Unknown or unspecified GEV error.";

// Find scans the rows in order, so sorting only helps the reader, and a repeated status would be
// shadowed by its first row. Unlisted values such as 0xC006 get both fallbacks.
const StatusText status_texts[] = {
    {0x8001, "STATUS_NOT_IMPLEMENTED", "Command is not supported by the device."},
    {0x8002, "STATUS_INVALID_PARAMETER", "At least one parameter is invalid or out of range."},
    {0x8003, "STATUS_INVALID_ADDRESS", "An attempt was made to access a non-existent address location."},
    {0x8004, "STATUS_WRITE_PROTECT", "The addressed register cannot be written to."},
    {0x8005, "STATUS_BAD_ALIGNMENT", "A badly aligned address offset or data size was specified."},
    {0x8006, "STATUS_ACCESS_DENIED", "Insufficient privileges to access the resource."},
    {0x8007, "STATUS_BUSY", "The requested resource is not currently available."},
    {0x8008, "STATUS_LOCAL_PROBLEM", nullptr},
    {0x8009, "STATUS_MSG_MISMATCH", nullptr},
    {0x800A, "STATUS_INVALID_PROTOCOL", nullptr},
    {0x800B, "STATUS_NO_MSG", nullptr},
    {0x800C, "STATUS_PACKET_UNAVAILABLE", "The requested packet is not available anymore."},
    {0x800D, "STATUS_DATA_OVERRUN", "Internal memory of GVSP transmitter overrun."},
    {0x800E, "STATUS_INVALID_HEADER",
     "The message header is not valid. Some of its fields do not match the specification."},
    {0x800F, "STATUS_WRONG_CONFIG", nullptr},
    {0x8010, "STATUS_PACKET_NOT_YET_AVAILABLE", "The requested packet has not yet been acquired."},
    {0x8011, "STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY",
     "The requested packet and all previous ones are not available anymore and have been discarded from the "
     "GVSP transmitter memory."},
    {0x8012, "STATUS_PACKET_REMOVED_FROM_MEMORY",
     "The requested packet is not available anymore and has been discarded from the GVSP transmitter."},
    {0x8013, nullptr, "The device is not synchronized to a master clock to be used as time reference."},
    {0x8014, nullptr, "The packet cannot be resent at the moment due to temporary bandwidth issues."},
    {0x8015, nullptr, "A device queue or packet data has overflowed."},
    {0x8016, nullptr, "The action command was requested at a time that is already past."},
    {0x8FFF, "STATUS_ERROR", nullptr},
    {0xC001, "STATUS_CAMERA_NOT_INIT", "Device was not opened."},
    {0xC002, "STATUS_CAMERA_ALWAYS_INIT", "Device was not closed."},
    {0xC003, "STATUS_CANNOT_CREATE_SOCKET", "Can't create Socket port."},
    {0xC004, "STATUS_SEND_ERROR", "Error sending a GigE Vision command."},
    {0xC005, "STATUS_RECEIVE_ERROR", "Error receiving a GigE Vision acknowledge."},
    {0xC007, "STATUS_CANNOT_ALLOC_MEMORY", "Error to allocate memory."},
    {0xC008, "STATUS_TIMEOUT", "Timeout to get data from the socket port."},
    {0xC009, "STATUS_SOCKET_ERROR", "Socket port error."},
    {0xC00A, "STATUS_INVALID_ACK", "Command acknowledge invalid."},
    {0xC00B, "STATUS_CANNOT_START_THREAD", "Thread could not be started"},
    {0xC00C, "STATUS_CANNOT_SET_SOCKET_OPT", "Failed to set a socket option"},
    {0xC00D, "STATUS_CANNOT_OPEN_DRIVER",
     "Driver could not be opened. Check if driver is installed or you don't have administrator privileges."},
    {0xC00E, "STATUS_HEARTBEAT_READ_ERROR", "Heartbeat read error."},
    {0xC010, "STATUS_GRAB_ERROR", "Image could not be completely transferred"},
    {0xC012, "STATUS_XML_READ_ERROR", nullptr},
    {0xC013, "STATUS_XML_OPEN_ERROR", nullptr},
    {0xC014, "STATUS_XML_FEATURE_ERROR", nullptr},
    {0xC015, "STATUS_XML_COMMAND_ERROR", nullptr},
    {0xC016, "STATUS_GAIN_NOT_SUPPORTED", nullptr},
    {0xC017, "STATUS_EXPOSURE_NOT_SUPPORTED", nullptr},
    {0xC018, "STATUS_CANNOT_GET_ADAPTER_INFO", "Can't get information from network adapter."},
    {0xC019, "STATUS_ERROR_INVALID_HANDLE", "Invalide handle."},
    {0xC01A, "STATUS_CLINK_SET_BAUD", nullptr},
    {0xC01B, "STATUS_CLINK_SEND_BUFFER_FULL", nullptr},
    {0xC01C, "STATUS_CLINK_REVEICE_BUFFER_NO_DATA", nullptr},
    {0xC01D, "STATUS_FEATURE_NOT_AVAILABLE", "Feature not available."},
    {0xC01E, "STATUS_MATH_PARSER_ERROR", "Math parser error."},
    {0xC01F, "STATUS_FEATURE_ITEM_NOT_AVAILABLE", "Math parser error."},
    {0xC020, "STATUS_NOT_SUPPORTED", "Not supported."},
    {0xC021, "STATUS_GET_URL_ERROR", "Error reading the url string of the device."},
    {0xC022, "STATUS_READ_XML_MEM_ERROR", "Error read xml file of the device."},
    {0xC023, "STATUS_XML_SIZE_ERROR", "Size of xml file is wrong."},
    {0xC024, "STATUS_XML_ZIP_ERROR", "Error unzip xml file."},
    {0xC025, "STATUS_XML_ROOT_ERROR", "Unable to get xml root element of the xml file."},
    {0xC026, "STATUS_XML_FILE_ERROR", "Xml file is corrupt."},
    {0xC027, "STATUS_DIFFERENT_IMAGE_HEADER", "Stream image header is wrong."},
    {0xC028, "STATUS_XML_SCHEMA_ERROR", "Error while parsing the XML with the schema file."},
    {0xC029, "STATUS_XML_STYLESHEET_ERROR", " Error while parsing the XML with the stylesheet file."},
    {0xC02A, "STATUS_FEATURE_LIST_ERROR", "Failed to create the feature list."},
    {0xC02B, "STATUS_ALLREADY_OPEN", "Device is already open."},
    {0xC02C, "STATUS_TEST_PACKET_DATA_ERROR", "Data from test packet is corrupt."},
    {0xC02D, "STATUS_FEATURE_NOT_FLOAT", "The feature is not a float feature."},
    {0xC02E, nullptr, "The feature is not a integer feature."},
    {0xC02F, "STATUS_XML_DLL_NOT_FOUND",
     "Xml library libxml2.dll not found. Copy libxml2.dll to same directory as TarrowLib or set dll path with "
     "SetDllDirectory function"},
    {0xC030, "STATUS_XML_NOT_INIT", "XML was not initialized."},
    {0xC031, nullptr, "device is not in the same subnet as network card."},
};

// Returns a pointer into the static table, or null for an unlisted status; callers must test it
// before reading a field.
const StatusText* Find(unsigned short status)
{
    for (const StatusText& entry : status_texts)
        if (entry.status == status)
            return &entry;
    return nullptr;
}

} // namespace

// The status must already be known to be a failure: 0 has no case of its own and would come out as
// GC_ERR_IO. Device statuses such as 0x8006 also end in GC_ERR_IO, so just the message tells them
// apart, while 0xC016, 0xC017 and 0xC020 share GC_ERR_NOT_IMPLEMENTED.
int GevErrorHelper::GevToGenTlError(unsigned short status)
{
    switch (status)
    {
    case 0xC001:
        return GenTL::GC_ERR_NOT_INITIALIZED;
    case 0xC002:
        return GenTL::GC_ERR_RESOURCE_IN_USE;
    case 0xC016:
    case 0xC017:
    case 0xC020:
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    default:
        return GenTL::GC_ERR_IO;
    }
}

// For 0x8013 the row exists but its name is null, so the result is "UNKNOWN ERROR" even though
// GevErrorMessage has a specific text.
std::string GevErrorHelper::GevErrorToString(unsigned short status)
{
    const StatusText* entry = Find(status);
    return entry && entry->name ? entry->name : unknown_name;
}

// The reverse case is 0x8008, which has a name but no message and so gets the default text.
std::string GevErrorHelper::GevErrorMessage(unsigned short status)
{
    const StatusText* entry = Find(status);
    return entry && entry->message ? entry->message : default_message;
}

// Records the message alone, without the symbolic name or the number, and returns the code it
// recorded, so a caller can return the result directly.
int GevErrorHelper::Report(unsigned short status)
{
    const int code = GevToGenTlError(status);
    SetTLErrorInfo(code, GevErrorMessage(status));
    return code;
}

// The tests run from most to least severe, so a line with several bits takes its gravest level:
// error and info together give TLLogError. Other bits, and 0, fall through to TLLogTrace.
uint64_t ProducerLogLevel(uint8_t gev_level)
{
    if (gev_level & GEV_LOG_ERROR)
        return TLLogError;
    if (gev_level & GEV_LOG_WARNING)
        return TLLogWarning;
    if (gev_level & GEV_LOG_INFO)
        return TLLogInfo;
    return TLLogTrace;
}

// Reflects the threshold at the time of the call, so a later threshold change needs a new mask. If
// errors and warnings pass but info does not, the result is GEV_LOG_ERROR | GEV_LOG_WARNING.
uint8_t CameraLogMask()
{
    uint8_t mask = 0;
    if (TLLogEnabled(TLLogError))
        mask |= GEV_LOG_ERROR;
    if (TLLogEnabled(TLLogWarning))
        mask |= GEV_LOG_WARNING;
    if (TLLogEnabled(TLLogInfo))
        mask |= GEV_LOG_INFO;
    // Per-register, per-packet and per-block lines: only when tracing.
    if (TLLogEnabled(TLLogTrace))
        mask |= GEV_LOG_REGISTER_DUMP | GEV_LOG_THREAD_TRACE | GEV_LOG_PROTOCOL_TRACE;
    return mask;
}

void CameraLogToProducer(uint8_t camera, const char* text, uint8_t level)
{
    // The cast makes the stream print a number, since a uint8_t would be written as a character:
    // camera 7 gives "[Device 7]". Null text becomes an empty string because streaming a null char
    // pointer is undefined.
    KELVA_GEV_LOG("LowLevel", ProducerLogLevel(level),
                  "[Device " << static_cast<unsigned>(camera) << "] " << (text ? text : ""));
}

} // namespace Kelva
} // namespace GenTLCore
