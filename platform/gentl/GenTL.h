/*
 * GenTL 1.5 transport layer interface: types, enumerations, records and the 57 C functions.
 *
 * Written from the values the GenTL 1.5 standard publishes. In C++ everything lives in
 * namespace GenTL; the functions keep C linkage, so their symbol names are the plain names.
 *
 * Export control: a producer that must export the functions defines KELVA_GENTL_EXPORTS
 * (default visibility); everywhere else the functions take the translation unit's default,
 * which lets a library built with -fvisibility=hidden keep them internal.
 */
#ifndef KELVA_GENTL_H
#define KELVA_GENTL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* On 32-bit x86 Windows, __stdcall makes the callee pop its arguments, so producer and consumer
   must agree on it or the stack is corrupted at the first call. GC_API and GC_API_P both use this
   macro, which keeps the direct declarations and the pointer types in step. */
#define GC_CALLTYPE __stdcall
#else
#define GC_CALLTYPE
#endif

#if defined(KELVA_GENTL_EXPORTS)
#if defined(_WIN32)
/* There is no dllimport counterpart: a consumer sees plain declarations, which still link against
   an import library because these are functions and not data. */
#define GC_IMPORT_EXPORT __declspec(dllexport)
#else
/* A per-declaration attribute overrides -fvisibility=hidden, so a producer can hide everything
   else and still offer these entry points to dlsym. */
#define GC_IMPORT_EXPORT __attribute__((visibility("default")))
#endif
#else
#define GC_IMPORT_EXPORT
#endif

/* Declares an exported function returning GC_ERROR. */
#define GC_API GC_IMPORT_EXPORT GC_ERROR GC_CALLTYPE
/* Declares a pointer-to-function type for dynamic loading. */
#define GC_API_P(function) typedef GC_ERROR(GC_CALLTYPE* function)

/* The version is split into plain integers so that it can be tested in #if lines. A loaded
   producer reports its own major and minor number through TL_INFO_GENTL_VER_MAJOR and
   TL_INFO_GENTL_VER_MINOR, which may differ from the ones compiled in here. */
#define GENTL_VERSION_MAJOR 1
#define GENTL_VERSION_MINOR 5
#define GENTL_VERSION_SUBMINOR 0

/* A handle variable set to zero compares equal to this, so clearing handles before an open and
   after a close keeps the comparison meaningful. */
#define GENTL_INVALID_HANDLE NULL
/* All 64 bits are set to match the uint64_t parameters iTimeout and iNumToAcquire. Passing it
   through a 32-bit variable would leave 0xFFFFFFFF, a large but finite value. */
#define GENTL_INFINITE 0xFFFFFFFFFFFFFFFFULL

/* Transport layer type names reported by TL_INFO_TLTYPE and friends. */
#define TLTypeMixedName "Mixed"
/* These are string macros, not enumerators, because the type queries return text. Compare the
   contents with strcmp and mind the case: "Ethernet" and "Custom" are mixed case while "GEV" is
   not. */
#define TLTypeCustomName "Custom"
#define TLTypeGEVName "GEV"
#define TLTypeCLName "CL"
#define TLTypeIIDCName "IIDC"
#define TLTypeUVCName "UVC"
#define TLTypeCXPName "CXP"
#define TLTypeCLHSName "CLHS"
#define TLTypeU3VName "U3V"
#define TLTypeETHERNETName "Ethernet"
#define TLTypePCIName "PCI"

#ifdef __cplusplus
/* C linkage applies inside the namespace too, so the functions cannot be overloaded, and a
   function declared with the same name and C linkage in another namespace denotes the same symbol.
   The function-pointer types below also get C language linkage. */
extern "C"
{
    namespace GenTL
    {
#endif

    /* One byte wide by definition, whereas the size of C++ bool is left to the implementation;
       this keeps the layout the same on both sides of the library boundary. */
    typedef uint8_t bool8_t;

    /* Module handles: opaque to the consumer. */
    typedef void* TL_HANDLE;
    /* All handle types are aliases of void*, so the compiler accepts one kind where another is
       expected, and overloads cannot tell them apart. Passing a DS_HANDLE as hDevice compiles and
       can only be detected at run time. */
    typedef void* IF_HANDLE;
    typedef void* DEV_HANDLE;
    typedef void* DS_HANDLE;
    /* Modules have register ports of their own, so a TL, interface, device or stream handle can be
       passed here without a cast. The port of the remote device is a separate handle obtained from
       DevGetPort. */
    typedef void* PORT_HANDLE;
    typedef void* BUFFER_HANDLE;
    /* Stands for whichever module handle raises the event, for example a DS_HANDLE when
       registering EVENT_NEW_BUFFER. */
    typedef void* EVENTSRC_HANDLE;
    /* Produced by GCRegisterEvent and used by the Event functions. Unregistering takes the source
       handle and the event type instead, so a caller has to keep those as well. */
    typedef void* EVENT_HANDLE;

    /* The fixed-width typedef is what crosses the library boundary; the enum beside it only
       supplies the names. An enum's underlying type is the compiler's choice, and an int32_t can
       also carry custom values that have no enumerator. The other typedef and _LIST pairs below
       follow the same pattern. */
    typedef int32_t GC_ERROR;
    /* Success is zero and the errors are negative, so a test against GC_ERR_SUCCESS is enough to
       detect failure. The standard codes run downwards without a gap from -1001 to -1022. */
    enum GC_ERROR_LIST
    {
        GC_ERR_SUCCESS = 0,
        GC_ERR_ERROR = -1001,
        GC_ERR_NOT_INITIALIZED = -1002,
        GC_ERR_NOT_IMPLEMENTED = -1003,
        GC_ERR_RESOURCE_IN_USE = -1004,
        GC_ERR_ACCESS_DENIED = -1005,
        GC_ERR_INVALID_HANDLE = -1006,
        GC_ERR_INVALID_ID = -1007,
        GC_ERR_NO_DATA = -1008,
        GC_ERR_INVALID_PARAMETER = -1009,
        GC_ERR_IO = -1010,
        GC_ERR_TIMEOUT = -1011,
        GC_ERR_ABORT = -1012,
        GC_ERR_INVALID_BUFFER = -1013,
        GC_ERR_NOT_AVAILABLE = -1014,
        GC_ERR_INVALID_ADDRESS = -1015,
        /* Belongs to the size protocol of the query functions: the caller's *piSize was less than
           the data needs. Calling with a null pBuffer first returns the required size. */
        GC_ERR_BUFFER_TOO_SMALL = -1016,
        GC_ERR_INVALID_INDEX = -1017,
        GC_ERR_PARSING_CHUNK_DATA = -1018,
        GC_ERR_INVALID_VALUE = -1019,
        GC_ERR_RESOURCE_EXHAUSTED = -1020,
        GC_ERR_OUT_OF_MEMORY = -1021,
        /* Custom codes grow away from zero, so they lie at or below this value, for example
           -10001. The other lists place their custom range at 1000 and upwards. */
        GC_ERR_BUSY = -1022,
        GC_ERR_CUSTOM_ID = -10000
    };

    /* Queries write this tag to *piType so that the caller knows how to read the untyped pBuffer.
       Check it before casting, as the commands within one list return different types. */
    typedef int32_t INFO_DATATYPE;
    enum INFO_DATATYPE_LIST
    {
        INFO_DATATYPE_UNKNOWN = 0,
        INFO_DATATYPE_STRING = 1,
        /* The strings follow each other, each with its own terminator, and one more zero byte ends
           the list. "ab" and "c" therefore take 3 + 2 + 1 = 6 bytes, and strlen on the buffer sees
           only the first string. */
        INFO_DATATYPE_STRINGLIST = 2,
        INFO_DATATYPE_INT16 = 3,
        INFO_DATATYPE_UINT16 = 4,
        INFO_DATATYPE_INT32 = 5,
        INFO_DATATYPE_UINT32 = 6,
        INFO_DATATYPE_INT64 = 7,
        INFO_DATATYPE_UINT64 = 8,
        INFO_DATATYPE_FLOAT64 = 9,
        /* Pointer, SIZET and PTRDIFF values have the width of the running process, 4 bytes in a
           32-bit one and 8 in a 64-bit one, so they should be read into variables of the matching
           C type and not into a fixed-width integer. */
        INFO_DATATYPE_PTR = 10,
        INFO_DATATYPE_BOOL8 = 11,
        INFO_DATATYPE_SIZET = 12,
        INFO_DATATYPE_BUFFER = 13,
        INFO_DATATYPE_PTRDIFF = 14,
        INFO_DATATYPE_CUSTOM_ID = 1000
    };

    typedef int32_t TL_CHAR_ENCODING;
    enum TL_CHAR_ENCODING_LIST
    {
        TL_CHAR_ENCODING_ASCII = 0,
        TL_CHAR_ENCODING_UTF8 = 1
    };

    /* Shared by GCGetInfo, which needs no handle and can describe a producer before it is opened,
       and TLGetInfo, which asks an open TL_HANDLE. */
    typedef int32_t TL_INFO_CMD;
    enum TL_INFO_CMD_LIST
    {
        TL_INFO_ID = 0,
        TL_INFO_VENDOR = 1,
        TL_INFO_MODEL = 2,
        TL_INFO_VERSION = 3,
        TL_INFO_TLTYPE = 4,
        TL_INFO_NAME = 5,
        TL_INFO_PATHNAME = 6,
        TL_INFO_DISPLAYNAME = 7,
        TL_INFO_CHAR_ENCODING = 8,
        TL_INFO_GENTL_VER_MAJOR = 9,
        TL_INFO_GENTL_VER_MINOR = 10,
        TL_INFO_CUSTOM_ID = 1000
    };

    /* Serves two routes to the same facts: TLGetInterfaceInfo asks by ID before the interface is
       opened, IFGetInfo asks through an open handle. */
    typedef int32_t INTERFACE_INFO_CMD;
    enum INTERFACE_INFO_CMD_LIST
    {
        INTERFACE_INFO_ID = 0,
        INTERFACE_INFO_DISPLAYNAME = 1,
        INTERFACE_INFO_TLTYPE = 2,
        INTERFACE_INFO_CUSTOM_ID = 1000
    };

    /* What a consumer requests in IFOpenDevice. Despite the name these are consecutive numbers and
       not bits: DEVICE_ACCESS_NONE | DEVICE_ACCESS_READONLY gives 1 | 2 = 3, which is
       DEVICE_ACCESS_CONTROL. */
    typedef int32_t DEVICE_ACCESS_FLAGS;
    enum DEVICE_ACCESS_FLAGS_LIST
    {
        DEVICE_ACCESS_UNKNOWN = 0,
        DEVICE_ACCESS_NONE = 1,
        DEVICE_ACCESS_READONLY = 2,
        DEVICE_ACCESS_CONTROL = 3,
        DEVICE_ACCESS_EXCLUSIVE = 4,
        DEVICE_ACCESS_CUSTOM_ID = 1000
    };

    /* What a device reports through DEVICE_INFO_ACCESS_STATUS. The numbering does not match the
       request flags: 3 means no access here but control access there, so the two must not be
       assigned to each other. */
    typedef int32_t DEVICE_ACCESS_STATUS;
    enum DEVICE_ACCESS_STATUS_LIST
    {
        DEVICE_ACCESS_STATUS_UNKNOWN = 0,
        DEVICE_ACCESS_STATUS_READWRITE = 1,
        DEVICE_ACCESS_STATUS_READONLY = 2,
        DEVICE_ACCESS_STATUS_NOACCESS = 3,
        DEVICE_ACCESS_STATUS_BUSY = 4,
        DEVICE_ACCESS_STATUS_OPEN_READWRITE = 5,
        DEVICE_ACCESS_STATUS_OPEN_READONLY = 6,
        DEVICE_ACCESS_STATUS_CUSTOM_ID = 1000
    };

    /* Used by IFGetDeviceInfo for a device known only by its ID and by DevGetInfo for an opened
       one. */
    typedef int32_t DEVICE_INFO_CMD;
    enum DEVICE_INFO_CMD_LIST
    {
        DEVICE_INFO_ID = 0,
        DEVICE_INFO_VENDOR = 1,
        DEVICE_INFO_MODEL = 2,
        DEVICE_INFO_TLTYPE = 3,
        DEVICE_INFO_DISPLAYNAME = 4,
        DEVICE_INFO_ACCESS_STATUS = 5,
        DEVICE_INFO_USER_DEFINED_NAME = 6,
        DEVICE_INFO_SERIAL_NUMBER = 7,
        DEVICE_INFO_VERSION = 8,
        /* Ticks per second of the device clock, needed to turn BUFFER_INFO_TIMESTAMP into time. At
           a frequency of 125000000, a difference of 250000000 ticks is 2 seconds. */
        DEVICE_INFO_TIMESTAMP_FREQUENCY = 9,
        DEVICE_INFO_CUSTOM_ID = 1000
    };

    typedef int32_t STREAM_INFO_CMD;
    enum STREAM_INFO_CMD_LIST
    {
        STREAM_INFO_ID = 0,
        STREAM_INFO_NUM_DELIVERED = 1,
        STREAM_INFO_NUM_UNDERRUN = 2,
        STREAM_INFO_NUM_ANNOUNCED = 3,
        STREAM_INFO_NUM_QUEUED = 4,
        STREAM_INFO_NUM_AWAIT_DELIVERY = 5,
        STREAM_INFO_NUM_STARTED = 6,
        /* Meaningful for sizing buffers only if STREAM_INFO_DEFINES_PAYLOADSIZE reports true;
           otherwise the size has to come from the remote device's own features. */
        STREAM_INFO_PAYLOAD_SIZE = 7,
        STREAM_INFO_IS_GRABBING = 8,
        STREAM_INFO_DEFINES_PAYLOADSIZE = 9,
        STREAM_INFO_TLTYPE = 10,
        STREAM_INFO_NUM_CHUNKS_MAX = 11,
        STREAM_INFO_BUF_ANNOUNCE_MIN = 12,
        /* Applies to memory the consumer supplies to DSAnnounceBuffer. With an alignment of 64,
           address 0x1030 does not qualify and the next one that does is 0x1040. */
        STREAM_INFO_BUF_ALIGNMENT = 13,
        STREAM_INFO_CUSTOM_ID = 1000
    };

    typedef int32_t BUFFER_INFO_CMD;
    enum BUFFER_INFO_CMD_LIST
    {
        BUFFER_INFO_BASE = 0,
        /* Capacity of the announced memory. BUFFER_INFO_SIZE_FILLED tells how many bytes have been
           written so far, so the two differ for a short or partly received frame. */
        BUFFER_INFO_SIZE = 1,
        BUFFER_INFO_USER_PTR = 2,
        /* Counted in device ticks; BUFFER_INFO_TIMESTAMP_NS gives nanoseconds and needs no
           frequency. */
        BUFFER_INFO_TIMESTAMP = 3,
        BUFFER_INFO_NEW_DATA = 4,
        BUFFER_INFO_IS_QUEUED = 5,
        BUFFER_INFO_IS_ACQUIRING = 6,
        BUFFER_INFO_IS_INCOMPLETE = 7,
        BUFFER_INFO_TLTYPE = 8,
        BUFFER_INFO_SIZE_FILLED = 9,
        BUFFER_INFO_WIDTH = 10,
        BUFFER_INFO_HEIGHT = 11,
        BUFFER_INFO_XOFFSET = 12,
        BUFFER_INFO_YOFFSET = 13,
        /* Extra bytes at the end of each line, to be included when stepping from row to row. An
           8-bit image 1022 pixels wide with a padding of 2 has a stride of 1024 bytes. */
        BUFFER_INFO_XPADDING = 14,
        BUFFER_INFO_YPADDING = 15,
        BUFFER_INFO_FRAMEID = 16,
        BUFFER_INFO_IMAGEPRESENT = 17,
        BUFFER_INFO_IMAGEOFFSET = 18,
        BUFFER_INFO_PAYLOADTYPE = 19,
        /* A bare number whose meaning depends on BUFFER_INFO_PIXELFORMAT_NAMESPACE; read both
           before choosing a decoder. */
        BUFFER_INFO_PIXELFORMAT = 20,
        BUFFER_INFO_PIXELFORMAT_NAMESPACE = 21,
        BUFFER_INFO_DELIVERED_IMAGEHEIGHT = 22,
        BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE = 23,
        BUFFER_INFO_CHUNKLAYOUTID = 24,
        BUFFER_INFO_FILENAME = 25,
        BUFFER_INFO_PIXEL_ENDIANNESS = 26,
        BUFFER_INFO_DATA_SIZE = 27,
        BUFFER_INFO_TIMESTAMP_NS = 28,
        BUFFER_INFO_DATA_LARGER_THAN_BUFFER = 29,
        BUFFER_INFO_CONTAINS_CHUNKDATA = 30,
        BUFFER_INFO_CUSTOM_ID = 1000
    };

    /* Numbered separately from BUFFER_INFO_CMD even where the names agree: width is 5 here and 10
       there. Since both typedefs are int32_t, passing a command from the wrong list compiles and
       asks for something else. */
    typedef int32_t BUFFER_PART_INFO_CMD;
    enum BUFFER_PART_INFO_CMD_LIST
    {
        BUFFER_PART_INFO_BASE = 0,
        BUFFER_PART_INFO_DATA_SIZE = 1,
        BUFFER_PART_INFO_DATA_TYPE = 2,
        BUFFER_PART_INFO_DATA_FORMAT = 3,
        BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE = 4,
        BUFFER_PART_INFO_WIDTH = 5,
        BUFFER_PART_INFO_HEIGHT = 6,
        BUFFER_PART_INFO_XOFFSET = 7,
        BUFFER_PART_INFO_YOFFSET = 8,
        BUFFER_PART_INFO_XPADDING = 9,
        BUFFER_PART_INFO_SOURCE_ID = 10,
        BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT = 11,
        BUFFER_PART_INFO_CUSTOM_ID = 1000
    };

    typedef int32_t PAYLOADTYPE_INFO_IDS;
    enum PAYLOADTYPE_INFO_IDS_LIST
    {
        PAYLOAD_TYPE_UNKNOWN = 0,
        PAYLOAD_TYPE_IMAGE = 1,
        PAYLOAD_TYPE_RAW_DATA = 2,
        PAYLOAD_TYPE_FILE = 3,
        PAYLOAD_TYPE_CHUNK_DATA = 4,
        PAYLOAD_TYPE_JPEG = 5,
        PAYLOAD_TYPE_JPEG2000 = 6,
        PAYLOAD_TYPE_H264 = 7,
        PAYLOAD_TYPE_CHUNK_ONLY = 8,
        PAYLOAD_TYPE_DEVICE_SPECIFIC = 9,
        /* Image geometry then belongs to the individual parts: get their number from
           DSGetNumBufferParts and query each index with DSGetBufferPartInfo. */
        PAYLOAD_TYPE_MULTI_PART = 10,
        PAYLOAD_TYPE_CUSTOM_ID = 1000
    };

    typedef int32_t PIXELFORMAT_NAMESPACE_IDS;
    enum PIXELFORMAT_NAMESPACE_IDS_LIST
    {
        PIXELFORMAT_NAMESPACE_UNKNOWN = 0,
        PIXELFORMAT_NAMESPACE_GEV = 1,
        PIXELFORMAT_NAMESPACE_IIDC = 2,
        PIXELFORMAT_NAMESPACE_PFNC_16BIT = 3,
        PIXELFORMAT_NAMESPACE_PFNC_32BIT = 4,
        PIXELFORMAT_NAMESPACE_CUSTOM_ID = 1000
    };

    typedef int32_t PIXELENDIANNESS_IDS;
    enum PIXELENDIANNESS_IDS_LIST
    {
        PIXELENDIANNESS_UNKNOWN = 0,
        PIXELENDIANNESS_LITTLE = 1,
        PIXELENDIANNESS_BIG = 2
    };

    typedef int32_t PARTDATATYPE_IDS;
    enum PARTDATATYPE_IDS_LIST
    {
        PART_DATATYPE_UNKNOWN = 0,
        PART_DATATYPE_2D_IMAGE = 1,
        /* In the planar types each part holds one plane, so a complete biplanar image needs two
           parts, a triplanar one three and a quadplanar one four. */
        PART_DATATYPE_2D_PLANE_BIPLANAR = 2,
        PART_DATATYPE_2D_PLANE_TRIPLANAR = 3,
        PART_DATATYPE_2D_PLANE_QUADPLANAR = 4,
        PART_DATATYPE_3D_IMAGE = 5,
        PART_DATATYPE_3D_PLANE_BIPLANAR = 6,
        PART_DATATYPE_3D_PLANE_TRIPLANAR = 7,
        PART_DATATYPE_3D_PLANE_QUADPLANAR = 8,
        PART_DATATYPE_CONFIDENCE_MAP = 9,
        PART_DATATYPE_CUSTOM_ID = 1000
    };

    typedef int32_t ACQ_START_FLAGS;
    enum ACQ_START_FLAGS_LIST
    {
        ACQ_START_FLAGS_DEFAULT = 0,
        ACQ_START_FLAGS_CUSTOM_ID = 1000
    };

    typedef int32_t ACQ_STOP_FLAGS;
    enum ACQ_STOP_FLAGS_LIST
    {
        ACQ_STOP_FLAGS_DEFAULT = 0,
        /* Stops at once without waiting for the buffer being filled, so the last frame may be lost
           or incomplete. The default lets the current buffer finish. */
        ACQ_STOP_FLAGS_KILL = 1,
        ACQ_STOP_FLAGS_CUSTOM_ID = 1000
    };

    typedef int32_t ACQ_QUEUE_TYPE;
    enum ACQ_QUEUE_TYPE_LIST
    {
        /* Buffers reach the output queue without having been filled, so a consumer that drains
           them should look at BUFFER_INFO_NEW_DATA before using the contents. */
        ACQ_QUEUE_INPUT_TO_OUTPUT = 0,
        ACQ_QUEUE_OUTPUT_DISCARD = 1,
        /* Also takes buffers waiting in the output queue, so frames not yet fetched are given up.
           ACQ_QUEUE_UNQUEUED_TO_INPUT picks up only the buffers that are in neither queue. */
        ACQ_QUEUE_ALL_TO_INPUT = 2,
        ACQ_QUEUE_UNQUEUED_TO_INPUT = 3,
        /* Empties both queues but leaves the buffers announced. It is the usual step between
           stopping acquisition and DSRevokeBuffer, as a queued buffer cannot be revoked. */
        ACQ_QUEUE_ALL_DISCARD = 4,
        ACQ_QUEUE_CUSTOM_ID = 1000
    };

    typedef int32_t PORT_INFO_CMD;
    enum PORT_INFO_CMD_LIST
    {
        PORT_INFO_ID = 0,
        PORT_INFO_VENDOR = 1,
        PORT_INFO_MODEL = 2,
        PORT_INFO_TLTYPE = 3,
        PORT_INFO_MODULE = 4,
        /* Byte order and access are answered by separate yes/no commands and not by one enumerated
           value, so a caller may have to ask several of them to get the full picture. */
        PORT_INFO_LITTLE_ENDIAN = 5,
        PORT_INFO_BIG_ENDIAN = 6,
        PORT_INFO_ACCESS_READ = 7,
        PORT_INFO_ACCESS_WRITE = 8,
        PORT_INFO_ACCESS_NA = 9,
        PORT_INFO_ACCESS_NI = 10,
        PORT_INFO_VERSION = 11,
        /* The name of the port node in the XML description to which this port has to be connected,
           which lets a consumer join the right port to a node map. */
        PORT_INFO_PORTNAME = 12,
        PORT_INFO_CUSTOM_ID = 1000
    };

    typedef int32_t URL_SCHEME_IDS;
    enum URL_SCHEME_IDS_LIST
    {
        /* The description lies in the port's own register space. A URL such as
           local:a.zip;F0000000;3BF has hexadecimal fields: read 0x3BF = 959 bytes from address
           0xF0000000 through GCReadPort. */
        URL_SCHEME_LOCAL = 0,
        URL_SCHEME_HTTP = 1,
        URL_SCHEME_FILE = 2,
        URL_SCHEME_CUSTOM_ID = 1000
    };

    typedef int32_t URL_INFO_CMD;
    enum URL_INFO_CMD_LIST
    {
        URL_INFO_URL = 0,
        URL_INFO_SCHEMA_VER_MAJOR = 1,
        URL_INFO_SCHEMA_VER_MINOR = 2,
        URL_INFO_FILE_VER_MAJOR = 3,
        URL_INFO_FILE_VER_MINOR = 4,
        URL_INFO_FILE_VER_SUBMINOR = 5,
        URL_INFO_FILE_SHA1_HASH = 6,
        /* Together with URL_INFO_FILE_SIZE this supplies the location already parsed, which spares
           the caller from splitting a local URL by hand. */
        URL_INFO_FILE_REGISTER_ADDRESS = 7,
        URL_INFO_FILE_SIZE = 8,
        URL_INFO_SCHEME = 9,
        URL_INFO_FILENAME = 10,
        URL_INFO_CUSTOM_ID = 1000
    };

    typedef int32_t EVENT_TYPE;
    enum EVENT_TYPE_LIST
    {
        EVENT_ERROR = 0,
        EVENT_NEW_BUFFER = 1,
        EVENT_FEATURE_INVALIDATE = 2,
        EVENT_FEATURE_CHANGE = 3,
        EVENT_REMOTE_DEVICE = 4,
        EVENT_MODULE = 5,
        EVENT_CUSTOM_ID = 1000
    };

    typedef int32_t EVENT_INFO_CMD;
    enum EVENT_INFO_CMD_LIST
    {
        EVENT_EVENT_TYPE = 0,
        EVENT_NUM_IN_QUEUE = 1,
        EVENT_NUM_FIRED = 2,
        /* Upper bound for the data EventGetData returns, so one allocation of this size can serve
           a whole event loop. EVENT_INFO_DATA_SIZE_MAX bounds the output of EventGetDataInfo
           instead. */
        EVENT_SIZE_MAX = 3,
        EVENT_INFO_DATA_SIZE_MAX = 4,
        EVENT_INFO_CUSTOM_ID = 1000
    };

    /* Selects a piece of the raw bytes that EventGetData returned. The layout of those bytes
       belongs to the producer unless the event has a published record such as
       EVENT_NEW_BUFFER_DATA. */
    typedef int32_t EVENT_DATA_INFO_CMD;
    enum EVENT_DATA_INFO_CMD_LIST
    {
        EVENT_DATA_ID = 0,
        EVENT_DATA_VALUE = 1,
        EVENT_DATA_NUMID = 2,
        EVENT_DATA_CUSTOM_ID = 1000
    };

    /* Record delivered by EventGetData on an EVENT_NEW_BUFFER event. */
    typedef struct S_EVENT_NEW_BUFFER
    {
        BUFFER_HANDLE BufferHandle;
        /* The pPrivate value given when the buffer was announced, handed back so that a consumer
           can find its own object without a lookup by handle. */
        void* pUserPointer;
    } EVENT_NEW_BUFFER_DATA;

    /* One entry of GCReadPortStacked / GCWritePortStacked. */
    typedef struct S_PORT_REGISTER_STACK_ENTRY
    {
        /* The layout must match the producer's build exactly because callers pass arrays of these.
           pBuffer and Size follow the width of the process, so the stride between entries can
           differ between 32-bit and 64-bit builds. */
        uint64_t Address;
        void* pBuffer;
        size_t Size;
    } PORT_REGISTER_STACK_ENTRY;

    /* One chunk descriptor of DSGetBufferChunkData. */
    typedef struct S_SINGLE_CHUNK_DATA
    {
        uint64_t ChunkID;
        /* Signed and counted in bytes from the start of the buffer, so the chunk begins at the
           buffer base plus this value and spans ChunkLength bytes. */
        ptrdiff_t ChunkOffset;
        size_t ChunkLength;
    } SINGLE_CHUNK_DATA;

    /* The 57 functions, in the standard's order of introduction. */
    GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    /* The error record is kept per thread, so call this on the thread whose call failed and before
       making another call there. The text uses the same size protocol as the other queries. */
    GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);
    /* Comes before TLOpen, and GCCloseLib comes after the last handle is closed. In between,
       modules open from the outside in: TL, interface, device, data stream; they are closed in the
       reverse order. */
    GC_API GCInitLib(void);
    GC_API GCCloseLib(void);
    /* *piSize is both input and output: the number of bytes wanted on entry and the number
       transferred on return. Reset it before each call in a loop, or a short transfer will shrink
       the next request. */
    GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize);
    GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize);
    GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize);
    GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                         size_t* piSize);

    GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent);
    /* Ends the life of the EVENT_HANDLE handed out for this source and type, so no thread should
       go on using that handle afterwards. */
    GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);

    /* Blocks for up to iTimeout milliseconds and removes the entry it returns from the event
       queue. Expiry shows up as GC_ERR_TIMEOUT, which a polling loop should treat as normal. */
    GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout);
    GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                            EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                            size_t* piOutSize);
    GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize);
    GC_API EventFlush(EVENT_HANDLE hEvent);
    /* Releases a thread waiting in EventGetData, which then returns GC_ERR_ABORT. A shutdown needs
       this when the wait uses GENTL_INFINITE. */
    GC_API EventKill(EVENT_HANDLE hEvent);

    GC_API TLOpen(TL_HANDLE* phTL);
    GC_API TLClose(TL_HANDLE hTL);
    GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize);
    GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces);
    /* IDs are fetched by index from 0 up to the count from TLGetNumInterfaces minus one, then used
       as the key for the info and open calls. The index is a position in the current list, so keep
       the ID and not the index. */
    GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize);
    GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    GC_API TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface);
    /* Refreshes the list that the count and ID functions read, so call it before them. The
       interface level repeats the pattern with IFUpdateDeviceList. */
    GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout);

    GC_API IFClose(IF_HANDLE hIface);
    GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize);
    GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices);
    GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize);
    GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout);
    GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                           INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                        DEV_HANDLE* phDevice);

    /* Gives access to the registers of the camera itself. Using hDevice directly as a port
       addresses the producer's local device module instead. */
    GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice);
    GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams);
    GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize);
    GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream);
    GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                      size_t* piSize);
    GC_API DevClose(DEV_HANDLE hDevice);

    /* The memory stays the caller's and must remain valid until the buffer is revoked. With
       DSAllocAndAnnounceBuffer the producer allocates and frees it. Either way the buffer still
       has to be queued before it can be filled. */
    GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                            BUFFER_HANDLE* phBuffer);
    GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                    BUFFER_HANDLE* phBuffer);
    GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
    /* iNumToAcquire limits the number of frames; GENTL_INFINITE runs until DSStopAcquisition. */
    GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
    GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
    GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize);
    GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer);
    GC_API DSClose(DS_HANDLE hDataStream);
    /* Returns the memory and private pointers given at announcement, so the caller can release
       what it owns. For memory the producer allocated, the returned buffer pointer is null and
       there is nothing to free. */
    GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate);
    /* Hands the buffer to the acquisition engine. After a delivery the consumer calls this again
       once it has finished reading, because the contents may be overwritten from then on. */
    GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
    GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                           INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);

    /* Added in GenTL 1.1 to 1.5. */
    GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs);
    /* Takes an index below the count from GCGetNumPortURLs and answers one property at a time,
       where GCGetPortURL returns only the URL text. */
    GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    /* Entries are processed in array order, and *piNumEntries returns how many succeeded. If 5
       were passed and 2 comes back with an error, the third entry is the one that failed. */
    GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
    GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
    /* The count is in entries and not in bytes, unlike piSize elsewhere. A null pChunkData asks
       for the number of chunks so that the array can be allocated. */
    GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                size_t* piNumChunks);
    GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem);
    GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface);
    GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice);
    GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts);
    GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                               BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize);

    /* Function-pointer types for consumers that load a producer dynamically. */
    GC_API_P(PGCGetInfo)(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    /* Each pointer type repeats the parameter list of the function named without the leading P. A
       cast from dlsym or GetProcAddress is not checked by the compiler, so a change to one
       declaration has to be made in both places. */
    GC_API_P(PGCGetLastError)(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);
    GC_API_P(PGCInitLib)(void);
    GC_API_P(PGCCloseLib)(void);
    GC_API_P(PGCReadPort)(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize);
    GC_API_P(PGCWritePort)(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize);
    GC_API_P(PGCGetPortURL)(PORT_HANDLE hPort, char* sURL, size_t* piSize);
    /* The macro supplies only the return type, calling convention and name; the parenthesised list
       on the next line completes the typedef and cannot be separated from it. */
    GC_API_P(PGCGetPortInfo)
    (PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    GC_API_P(PGCRegisterEvent)(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent);
    GC_API_P(PGCUnregisterEvent)(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
    GC_API_P(PEventGetData)(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout);
    GC_API_P(PEventGetDataInfo)
    (EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
     INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize);
    GC_API_P(PEventGetInfo)
    (EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    GC_API_P(PEventFlush)(EVENT_HANDLE hEvent);
    GC_API_P(PEventKill)(EVENT_HANDLE hEvent);
    GC_API_P(PTLOpen)(TL_HANDLE* phTL);
    GC_API_P(PTLClose)(TL_HANDLE hTL);
    GC_API_P(PTLGetInfo)
    (TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    GC_API_P(PTLGetNumInterfaces)(TL_HANDLE hTL, uint32_t* piNumIfaces);
    GC_API_P(PTLGetInterfaceID)(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize);
    GC_API_P(PTLGetInterfaceInfo)
    (TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
     size_t* piSize);
    GC_API_P(PTLOpenInterface)(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface);
    GC_API_P(PTLUpdateInterfaceList)(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout);
    GC_API_P(PIFClose)(IF_HANDLE hIface);
    GC_API_P(PIFGetInfo)
    (IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    GC_API_P(PIFGetNumDevices)(IF_HANDLE hIface, uint32_t* piNumDevices);
    GC_API_P(PIFGetDeviceID)(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize);
    GC_API_P(PIFUpdateDeviceList)(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout);
    GC_API_P(PIFGetDeviceInfo)
    (IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
     size_t* piSize);
    GC_API_P(PIFOpenDevice)
    (IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice);
    GC_API_P(PDevGetPort)(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice);
    GC_API_P(PDevGetNumDataStreams)(DEV_HANDLE hDevice, uint32_t* piNumDataStreams);
    GC_API_P(PDevGetDataStreamID)(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize);
    GC_API_P(PDevOpenDataStream)(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream);
    GC_API_P(PDevGetInfo)
    (DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    GC_API_P(PDevClose)(DEV_HANDLE hDevice);
    GC_API_P(PDSAnnounceBuffer)
    (DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
    GC_API_P(PDSAllocAndAnnounceBuffer)
    (DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
    GC_API_P(PDSFlushQueue)(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
    GC_API_P(PDSStartAcquisition)(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
    GC_API_P(PDSStopAcquisition)(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
    GC_API_P(PDSGetInfo)
    (DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    GC_API_P(PDSGetBufferID)(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer);
    GC_API_P(PDSClose)(DS_HANDLE hDataStream);
    GC_API_P(PDSRevokeBuffer)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate);
    GC_API_P(PDSQueueBuffer)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
    GC_API_P(PDSGetBufferInfo)
    (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
     void* pBuffer, size_t* piSize);
    /* A producer built for an older interface level may lack this and the following entry points,
       so the symbol lookup can give null. Test each pointer before calling it, and fall back to
       PGCGetPortURL for the description. */
    GC_API_P(PGCGetNumPortURLs)(PORT_HANDLE hPort, uint32_t* piNumURLs);
    GC_API_P(PGCGetPortURLInfo)
    (PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
     size_t* piSize);
    GC_API_P(PGCReadPortStacked)
    (PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
    GC_API_P(PGCWritePortStacked)
    (PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
    GC_API_P(PDSGetBufferChunkData)
    (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks);
    GC_API_P(PIFGetParentTL)(IF_HANDLE hIface, TL_HANDLE* phSystem);
    GC_API_P(PDevGetParentIF)(DEV_HANDLE hDevice, IF_HANDLE* phIface);
    GC_API_P(PDSGetParentDev)(DS_HANDLE hDataStream, DEV_HANDLE* phDevice);
    GC_API_P(PDSGetNumBufferParts)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts);
    GC_API_P(PDSGetBufferPartInfo)
    (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);

#ifdef __cplusplus
    } /* namespace GenTL */
} /* extern "C" */
#endif

#endif /* KELVA_GENTL_H */
