// Pins the values and layouts of the GenTL 1.5 header that producer and consumer rely on.
#include "GenTL.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

using namespace GenTL;

// The definitions are in GenTLHeaderC.c, which is compiled as C, so the names need C linkage to be
// found by the linker. C linkage carries no argument or return types: a signature changed there
// must be changed here by hand, as the linker would not notice.
extern "C"
{
    size_t gentl_c_sizeof_single_chunk_data(void);
    size_t gentl_c_sizeof_stack_entry(void);
    size_t gentl_c_sizeof_new_buffer(void);
    size_t gentl_c_offsetof_chunk_length(void);
    int32_t gentl_c_error_busy(void);
    // The return type has at least 64 bits so that the constant arrives whole; through a 32-bit
    // type the all-ones value would be cut before the test compares it.
    unsigned long long gentl_c_infinite(void);
}

// Records: sizes and field offsets as delivered to consumers.
static_assert(sizeof(S_SINGLE_CHUNK_DATA) == 24, "chunk descriptor is 24 bytes");
// Offsets are pinned besides the size because two swapped 8-byte fields would still add up to 24
// bytes.
static_assert(offsetof(S_SINGLE_CHUNK_DATA, ChunkID) == 0 &&
                  offsetof(S_SINGLE_CHUNK_DATA, ChunkOffset) == 8 &&
                  offsetof(S_SINGLE_CHUNK_DATA, ChunkLength) == 16,
              "chunk descriptor layout");
// ptrdiff_t and size_t have the same width here, so the size and offset checks above could not
// notice a change of sign; only the type check can.
static_assert(std::is_same<decltype(S_SINGLE_CHUNK_DATA::ChunkOffset), ptrdiff_t>::value, "offset is signed");
static_assert(sizeof(S_PORT_REGISTER_STACK_ENTRY) == 24, "stack entry is 24 bytes");
static_assert(offsetof(S_PORT_REGISTER_STACK_ENTRY, Address) == 0 &&
                  offsetof(S_PORT_REGISTER_STACK_ENTRY, pBuffer) == 8 &&
                  offsetof(S_PORT_REGISTER_STACK_ENTRY, Size) == 16,
              "stack entry layout");
static_assert(sizeof(S_EVENT_NEW_BUFFER) == 16, "new-buffer record is 16 bytes");
// A pointer at offset 8 that ends the record at 16 bytes is 8 bytes wide, so these assertions stop
// the build on a target with 32-bit pointers.
static_assert(offsetof(S_EVENT_NEW_BUFFER, BufferHandle) == 0 &&
                  offsetof(S_EVENT_NEW_BUFFER, pUserPointer) == 8,
              "new-buffer record layout");
// The C side measures EVENT_NEW_BUFFER_DATA and the C++ test measures S_EVENT_NEW_BUFFER. This
// identity is what makes comparing the two sizes meaningful.
static_assert(std::is_same<EVENT_NEW_BUFFER_DATA, S_EVENT_NEW_BUFFER>::value, "typedef names the record");
// The flag is passed by pointer, so with a wider type on one side of the interface the callee
// would write past the caller's single byte.
static_assert(sizeof(bool8_t) == 1, "bool8_t is one byte");

// Scalar types: commands, flags and codes are signed 32-bit.
static_assert(std::is_same<GC_ERROR, int32_t>::value && std::is_same<INFO_DATATYPE, int32_t>::value &&
                  std::is_same<EVENT_TYPE, int32_t>::value && std::is_same<ACQ_QUEUE_TYPE, int32_t>::value,
              "32-bit codes");
// The comparison is made in 64 bits, so an unsigned 32-bit all-ones value (0xFFFFFFFF) would fail
// here.
static_assert(GENTL_INFINITE == 0xFFFFFFFFFFFFFFFFULL, "infinite time-out is all ones");
static_assert(GENTL_VERSION_MAJOR == 1 && GENTL_VERSION_MINOR == 5, "GenTL 1.5");

// Error codes.
static_assert(GC_ERR_SUCCESS == 0 && GC_ERR_ERROR == -1001 && GC_ERR_NOT_INITIALIZED == -1002 &&
                  GC_ERR_NOT_IMPLEMENTED == -1003 && GC_ERR_RESOURCE_IN_USE == -1004 &&
                  GC_ERR_ACCESS_DENIED == -1005 && GC_ERR_INVALID_HANDLE == -1006 &&
                  GC_ERR_INVALID_ID == -1007 && GC_ERR_NO_DATA == -1008 &&
                  GC_ERR_INVALID_PARAMETER == -1009 && GC_ERR_IO == -1010 && GC_ERR_TIMEOUT == -1011 &&
                  GC_ERR_ABORT == -1012 && GC_ERR_INVALID_BUFFER == -1013 && GC_ERR_NOT_AVAILABLE == -1014 &&
                  GC_ERR_INVALID_ADDRESS == -1015 && GC_ERR_BUFFER_TOO_SMALL == -1016 &&
                  GC_ERR_INVALID_INDEX == -1017 && GC_ERR_PARSING_CHUNK_DATA == -1018 &&
                  GC_ERR_INVALID_VALUE == -1019 && GC_ERR_RESOURCE_EXHAUSTED == -1020 &&
                  GC_ERR_OUT_OF_MEMORY == -1021 && GC_ERR_BUSY == -1022 && GC_ERR_CUSTOM_ID == -10000,
              "GC_ERR_ codes");

// Data types.
static_assert(INFO_DATATYPE_UNKNOWN == 0 && INFO_DATATYPE_STRING == 1 && INFO_DATATYPE_STRINGLIST == 2 &&
                  INFO_DATATYPE_INT16 == 3 && INFO_DATATYPE_UINT16 == 4 && INFO_DATATYPE_INT32 == 5 &&
                  INFO_DATATYPE_UINT32 == 6 && INFO_DATATYPE_INT64 == 7 && INFO_DATATYPE_UINT64 == 8 &&
                  INFO_DATATYPE_FLOAT64 == 9 && INFO_DATATYPE_PTR == 10 && INFO_DATATYPE_BOOL8 == 11 &&
                  INFO_DATATYPE_SIZET == 12 && INFO_DATATYPE_BUFFER == 13 && INFO_DATATYPE_PTRDIFF == 14 &&
                  INFO_DATATYPE_CUSTOM_ID == 1000,
              "INFO_DATATYPE");

// Information commands: first, notable and last values of each list.
static_assert(TL_INFO_ID == 0 && TL_INFO_TLTYPE == 4 && TL_INFO_PATHNAME == 6 && TL_INFO_CHAR_ENCODING == 8 &&
                  TL_INFO_GENTL_VER_MAJOR == 9 && TL_INFO_GENTL_VER_MINOR == 10 &&
                  TL_INFO_CUSTOM_ID == 1000 && TL_CHAR_ENCODING_UTF8 == 1,
              "TL_INFO");
static_assert(INTERFACE_INFO_ID == 0 && INTERFACE_INFO_DISPLAYNAME == 1 && INTERFACE_INFO_TLTYPE == 2,
              "INTERFACE_INFO");
static_assert(DEVICE_INFO_ID == 0 && DEVICE_INFO_ACCESS_STATUS == 5 && DEVICE_INFO_USER_DEFINED_NAME == 6 &&
                  DEVICE_INFO_TIMESTAMP_FREQUENCY == 9,
              "DEVICE_INFO");
static_assert(DEVICE_ACCESS_UNKNOWN == 0 && DEVICE_ACCESS_NONE == 1 && DEVICE_ACCESS_READONLY == 2 &&
                  DEVICE_ACCESS_CONTROL == 3 && DEVICE_ACCESS_EXCLUSIVE == 4,
              "DEVICE_ACCESS_FLAGS");
// These numbers are not interchangeable with the access flags above: 3 is NOACCESS here but
// CONTROL there, and 1 is READWRITE here but NONE there. Only the value 2 means read-only in both
// lists.
static_assert(DEVICE_ACCESS_STATUS_UNKNOWN == 0 && DEVICE_ACCESS_STATUS_READWRITE == 1 &&
                  DEVICE_ACCESS_STATUS_READONLY == 2 && DEVICE_ACCESS_STATUS_NOACCESS == 3 &&
                  DEVICE_ACCESS_STATUS_BUSY == 4 && DEVICE_ACCESS_STATUS_OPEN_READWRITE == 5 &&
                  DEVICE_ACCESS_STATUS_OPEN_READONLY == 6,
              "DEVICE_ACCESS_STATUS");
static_assert(STREAM_INFO_ID == 0 && STREAM_INFO_PAYLOAD_SIZE == 7 && STREAM_INFO_DEFINES_PAYLOADSIZE == 9 &&
                  STREAM_INFO_BUF_ANNOUNCE_MIN == 12 && STREAM_INFO_BUF_ALIGNMENT == 13,
              "STREAM_INFO");
// Only selected entries are pinned. Where a list is numbered by position, an entry added or
// dropped in a gap, say between 9 and 16, shifts the later values and is caught at the next pinned
// one.
static_assert(BUFFER_INFO_BASE == 0 && BUFFER_INFO_IS_INCOMPLETE == 7 && BUFFER_INFO_SIZE_FILLED == 9 &&
                  BUFFER_INFO_FRAMEID == 16 && BUFFER_INFO_PIXELFORMAT == 20 &&
                  BUFFER_INFO_CHUNKLAYOUTID == 24 && BUFFER_INFO_TIMESTAMP_NS == 28 &&
                  BUFFER_INFO_CONTAINS_CHUNKDATA == 30,
              "BUFFER_INFO");
static_assert(BUFFER_PART_INFO_BASE == 0 && BUFFER_PART_INFO_SOURCE_ID == 10 &&
                  BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT == 11,
              "BUFFER_PART_INFO");
static_assert(PORT_INFO_ID == 0 && PORT_INFO_MODULE == 4 && PORT_INFO_LITTLE_ENDIAN == 5 &&
                  PORT_INFO_BIG_ENDIAN == 6 && PORT_INFO_ACCESS_NI == 10 && PORT_INFO_PORTNAME == 12,
              "PORT_INFO");
// Two lists share this assertion, the URL_INFO_ commands and the URL_SCHEME_ values, so a failure
// named URL_INFO can come from either.
static_assert(URL_INFO_URL == 0 && URL_INFO_FILE_SHA1_HASH == 6 && URL_INFO_SCHEME == 9 &&
                  URL_INFO_FILENAME == 10 && URL_SCHEME_LOCAL == 0 && URL_SCHEME_HTTP == 1 &&
                  URL_SCHEME_FILE == 2,
              "URL_INFO");
static_assert(EVENT_ERROR == 0 && EVENT_NEW_BUFFER == 1 && EVENT_FEATURE_INVALIDATE == 2 &&
                  EVENT_FEATURE_CHANGE == 3 && EVENT_REMOTE_DEVICE == 4 && EVENT_MODULE == 5,
              "EVENT_TYPE");
static_assert(EVENT_EVENT_TYPE == 0 && EVENT_NUM_IN_QUEUE == 1 && EVENT_NUM_FIRED == 2 &&
                  EVENT_SIZE_MAX == 3 && EVENT_INFO_DATA_SIZE_MAX == 4,
              "EVENT_INFO");
// This list and EVENT_INFO both start at 0, so the same number means different things: 1 is
// EVENT_NUM_IN_QUEUE there and EVENT_DATA_VALUE here.
static_assert(EVENT_DATA_ID == 0 && EVENT_DATA_VALUE == 1 && EVENT_DATA_NUMID == 2, "EVENT_DATA_INFO");
static_assert(ACQ_START_FLAGS_DEFAULT == 0 && ACQ_STOP_FLAGS_DEFAULT == 0 && ACQ_STOP_FLAGS_KILL == 1,
              "ACQ flags");
// ACQ_QUEUE_TYPE is a plain int32_t, so the compiler accepts a wrong number without complaint and
// another flush operation would run. Note that the two discarding operations are not neighbours: 1
// and 4.
static_assert(ACQ_QUEUE_INPUT_TO_OUTPUT == 0 && ACQ_QUEUE_OUTPUT_DISCARD == 1 &&
                  ACQ_QUEUE_ALL_TO_INPUT == 2 && ACQ_QUEUE_UNQUEUED_TO_INPUT == 3 &&
                  ACQ_QUEUE_ALL_DISCARD == 4,
              "ACQ_QUEUE");
// Values of several unrelated lists are sampled together, so the message alone does not tell which
// of them moved.
static_assert(PAYLOAD_TYPE_IMAGE == 1 && PAYLOAD_TYPE_CHUNK_DATA == 4 && PAYLOAD_TYPE_MULTI_PART == 10 &&
                  PIXELFORMAT_NAMESPACE_PFNC_32BIT == 4 && PIXELENDIANNESS_BIG == 2 &&
                  PART_DATATYPE_CONFIDENCE_MAP == 9,
              "buffer enumerations");

// Every function-pointer typedef matches its prototype.
#define KELVA_SAME_SIGNATURE(fn) static_assert(std::is_same<decltype(&fn), P##fn>::value, #fn)
// The macro pastes a P before the name, so this line compares the type of &GCGetInfo with
// PGCGetInfo and reports GCGetInfo on failure. decltype does not evaluate its operand, so no
// producer library has to be linked. A function without a line in this list is not checked.
KELVA_SAME_SIGNATURE(GCGetInfo);
KELVA_SAME_SIGNATURE(GCGetLastError);
KELVA_SAME_SIGNATURE(GCInitLib);
KELVA_SAME_SIGNATURE(GCCloseLib);
KELVA_SAME_SIGNATURE(GCReadPort);
KELVA_SAME_SIGNATURE(GCWritePort);
KELVA_SAME_SIGNATURE(GCGetPortURL);
KELVA_SAME_SIGNATURE(GCGetPortInfo);
KELVA_SAME_SIGNATURE(GCRegisterEvent);
KELVA_SAME_SIGNATURE(GCUnregisterEvent);
// Such a line proves only that prototype and typedef agree with each other. Both could carry the
// same wrong width, which is why the argument types of EventGetData are spelled out after this
// list.
KELVA_SAME_SIGNATURE(EventGetData);
KELVA_SAME_SIGNATURE(EventGetDataInfo);
KELVA_SAME_SIGNATURE(EventGetInfo);
KELVA_SAME_SIGNATURE(EventFlush);
KELVA_SAME_SIGNATURE(EventKill);
KELVA_SAME_SIGNATURE(TLOpen);
KELVA_SAME_SIGNATURE(TLClose);
KELVA_SAME_SIGNATURE(TLGetInfo);
KELVA_SAME_SIGNATURE(TLGetNumInterfaces);
KELVA_SAME_SIGNATURE(TLGetInterfaceID);
KELVA_SAME_SIGNATURE(TLGetInterfaceInfo);
KELVA_SAME_SIGNATURE(TLOpenInterface);
KELVA_SAME_SIGNATURE(TLUpdateInterfaceList);
KELVA_SAME_SIGNATURE(IFClose);
KELVA_SAME_SIGNATURE(IFGetInfo);
KELVA_SAME_SIGNATURE(IFGetNumDevices);
KELVA_SAME_SIGNATURE(IFGetDeviceID);
KELVA_SAME_SIGNATURE(IFUpdateDeviceList);
KELVA_SAME_SIGNATURE(IFGetDeviceInfo);
KELVA_SAME_SIGNATURE(IFOpenDevice);
KELVA_SAME_SIGNATURE(DevGetPort);
KELVA_SAME_SIGNATURE(DevGetNumDataStreams);
KELVA_SAME_SIGNATURE(DevGetDataStreamID);
KELVA_SAME_SIGNATURE(DevOpenDataStream);
KELVA_SAME_SIGNATURE(DevGetInfo);
KELVA_SAME_SIGNATURE(DevClose);
KELVA_SAME_SIGNATURE(DSAnnounceBuffer);
KELVA_SAME_SIGNATURE(DSAllocAndAnnounceBuffer);
KELVA_SAME_SIGNATURE(DSFlushQueue);
KELVA_SAME_SIGNATURE(DSStartAcquisition);
KELVA_SAME_SIGNATURE(DSStopAcquisition);
KELVA_SAME_SIGNATURE(DSGetInfo);
KELVA_SAME_SIGNATURE(DSGetBufferID);
KELVA_SAME_SIGNATURE(DSClose);
KELVA_SAME_SIGNATURE(DSRevokeBuffer);
KELVA_SAME_SIGNATURE(DSQueueBuffer);
KELVA_SAME_SIGNATURE(DSGetBufferInfo);
KELVA_SAME_SIGNATURE(GCGetNumPortURLs);
KELVA_SAME_SIGNATURE(GCGetPortURLInfo);
KELVA_SAME_SIGNATURE(GCReadPortStacked);
KELVA_SAME_SIGNATURE(GCWritePortStacked);
KELVA_SAME_SIGNATURE(DSGetBufferChunkData);
KELVA_SAME_SIGNATURE(IFGetParentTL);
KELVA_SAME_SIGNATURE(DevGetParentIF);
KELVA_SAME_SIGNATURE(DSGetParentDev);
KELVA_SAME_SIGNATURE(DSGetNumBufferParts);
KELVA_SAME_SIGNATURE(DSGetBufferPartInfo);

// Argument widths that the tracing and dispatch code depend on.
static_assert(std::is_same<decltype(&EventGetData), GC_ERROR (*)(void*, void*, size_t*, uint64_t)>::value,
              "time-out is 64-bit");
// The handle appears as void* in these signatures, so the handle types are plain pointers and the
// compiler cannot tell a handle of one module from that of another.
static_assert(std::is_same<decltype(&TLUpdateInterfaceList), GC_ERROR (*)(void*, uint8_t*, uint64_t)>::value,
              "changed flag is 8-bit");
// The flags come before the count. A 32-bit count could not carry GENTL_INFINITE: it would arrive
// as 4294967295, an ordinary finite number.
static_assert(std::is_same<decltype(&DSStartAcquisition), GC_ERROR (*)(void*, int32_t, uint64_t)>::value,
              "count to acquire is 64-bit");

// The static assertions fix the layout only as the C++ compiler sees it. What the C compiler
// computed is known only inside its own translation unit, so it has to be fetched by a call and
// compared at run time.
TEST(GenTLHeader, CAndCxxAgreeOnRecordLayout)
{
    EXPECT_EQ(gentl_c_sizeof_single_chunk_data(), sizeof(S_SINGLE_CHUNK_DATA));
    EXPECT_EQ(gentl_c_sizeof_stack_entry(), sizeof(S_PORT_REGISTER_STACK_ENTRY));
    EXPECT_EQ(gentl_c_sizeof_new_buffer(), sizeof(S_EVENT_NEW_BUFFER));
    // The offset of the last field depends on the size and padding of the fields before it, so
    // this one value also reveals a difference in ChunkID or ChunkOffset.
    EXPECT_EQ(gentl_c_offsetof_chunk_length(), offsetof(S_SINGLE_CHUNK_DATA, ChunkLength));
}

// Covers one negative 32-bit code and one 64-bit unsigned constant, the two kinds whose sign or
// width could be lost if the header defined them differently for C.
TEST(GenTLHeader, CAndCxxAgreeOnValues)
{
    EXPECT_EQ(gentl_c_error_busy(), GC_ERR_BUSY);
    EXPECT_EQ(gentl_c_infinite(), GENTL_INFINITE);
}
