/* Kelva camera API for C (libKelvaApiC.so.1). Compiles as C99 and as C++.
 *
 * Calling convention
 * - Every function except ERR_GetLastErrorCode and ERR_GetLastErrorMessage returns a status
 *   (KELVAC_STATUS_*). On a failure the status and message are stored in ONE last-error record
 *   shared by the whole process: every thread and every callback (device event callbacks run on
 *   the device's event thread, node callbacks on whatever thread changed the node) writes the
 *   same record. The pair (status, ERR_ query) only means something while one thread at a time
 *   uses the library. A success leaves the record as it was; nothing resets it.
 * - Out-parameters are written only when the status is 0. The one exception is NODE_RegisterGet,
 *   whose buffer is filled by the register read itself.
 * - Texts are handed out through a caller's buffer and a size word: *size holds the capacity on
 *   entry. A text that fits (length + 1 <= capacity) is copied with its NUL and *size becomes
 *   length + 1; a longer one is cut to capacity - 1 bytes plus a NUL and *size stays at the
 *   capacity (so *size == capacity means "maybe cut"). A capacity of 0 writes nothing and fails
 *   with KELVAC_STATUS_INVALID_ARGUMENT.
 * - A NULL pointer argument is refused: a NULL device, image, node map or detector handle, out
 *   pointer, buffer or size word gives KELVAC_STATUS_INVALID_ARGUMENT; a NULL (or wrongly typed)
 *   node handle gives KELVAC_STATUS_LOGICAL_ERROR ("NULL pointer dereferenced"), except the
 *   IsNode* predicates, which answer false for NULL.
 * - The text fields of the records are copied like strncpy: a text of the field's full size or
 *   longer carries NO terminating NUL. Bound every read by the field size (e.g. "%.1024s").
 * - The process-wide state (the system, the last enumeration lists, the device callback registry
 *   and the last defect search results) is guarded by one lock per kind, so concurrent calls do
 *   not corrupt it; a list read between two enumerations of other threads may of course see
 *   either list. No such lock is held while the camera API works: a SYS_ call holds the system
 *   by a reference of its own, and SYS_Dispose waits for the SYS_ calls of other threads in
 *   progress. So a node callback may call any SYS_ function, also while another thread waits
 *   inside the library for that callback (e.g. SYS_CreateDevice of a camera whose dispose the
 *   callback deferred).
 * - exit() (or unloading the library) with a system still held disposes it, after the SYS_ calls
 *   of other threads in progress and after any device dispose a node callback deferred on another
 *   thread (so it waits for such a callback to return); a SYS_Dispose a node callback deferred
 *   finds nothing left to do then, and one already running on another thread is waited for. Each
 *   device and the system are disposed exactly once.
 * - SYS_ functions that need the system (enumerations, SYS_CreateDevice, the node maps) fail with
 *   KELVAC_STATUS_RUNTIME while none is held; the list readers and STR_ functions work always.
 * - NODEMAP_SaveToFile refuses (KELVAC_STATUS_RUNTIME) a value holding a line break, which the
 *   file format cannot carry; NODEMAP_LoadFromFile drops a CR before each LF and reads regular
 *   files only (a FIFO, device or directory: KELVAC_STATUS_RUNTIME, nothing read).
 * - NODEMAP_LoadFromFile writes every feature named in the file to the camera (with checks).
 *   Load only files you trust: a file can change any writable setting, persistent ones included.
 */
#ifndef KELVA_API_C_H
#define KELVA_API_C_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define KELVAC_API __attribute__((visibility("default")))
#else
#define KELVAC_API
#endif

/* Status codes. */
enum
{
    KELVAC_STATUS_SUCCESS = 0,
    KELVAC_STATUS_OTHER = 1,
    KELVAC_STATUS_BAD_ALLOC = 2,
    KELVAC_STATUS_INVALID_ARGUMENT = 3,
    KELVAC_STATUS_OUT_OF_RANGE = 4,
    KELVAC_STATUS_PROPERTY = 5,
    KELVAC_STATUS_RUNTIME = 6,
    KELVAC_STATUS_LOGICAL_ERROR = 7,
    KELVAC_STATUS_ACCESS = 8,
    KELVAC_STATUS_TIMEOUT = 9
};

/* Handles: the addresses of the objects behind them. */
typedef void* DeviceHandle;
typedef void* ImageHandle;
typedef void* DefectDetectionHandle;
typedef void* NodeMapHandle;
typedef void* NodeHandle;
typedef intptr_t NodeCallbackHandle;

/* A 32-bit PFNC pixel format code. */
#ifdef __cplusplus
enum class PfncFormat : uint32_t;
#else
typedef uint32_t PfncFormat;
#endif

/* Camera API enumerations, passed as 32-bit values. */
typedef int32_t KelvaC_PolarComponent; /* KELVAC_P0 .. KELVAC_P135 */
enum
{
    KELVAC_P0 = 0,
    KELVAC_P45 = 1,
    KELVAC_P90 = 2,
    KELVAC_P135 = 3
};
typedef int32_t KelvaC_PolarDemosaicingAlgorithm;
enum
{
    KELVAC_DEMOSAIC_NONE = 0,
    KELVAC_DEMOSAIC_NEAREST_NEIGHBOUR = 1,
    KELVAC_DEMOSAIC_BILINEAR = 2,
    KELVAC_DEMOSAIC_WEIGHTED_BILINEAR = 3
};
typedef int32_t KelvaC_PixelDepth;
enum
{
    KELVAC_DEPTH_8BIT = 0,
    KELVAC_DEPTH_10BIT = 1,
    KELVAC_DEPTH_12BIT = 2
};
/* DeviceAccessStatus values 0..6 (STR_AccessStatusToString renders them). */
enum
{
    KELVAC_ACCESS_UNKNOWN = 0,
    KELVAC_ACCESS_READ_WRITE = 1,
    KELVAC_ACCESS_READ_ONLY = 2,
    KELVAC_ACCESS_UNREACHABLE = 3,
    KELVAC_ACCESS_BUSY = 4,
    KELVAC_ACCESS_OPEN_READ_WRITE = 5,
    KELVAC_ACCESS_OPEN_READ_ONLY = 6
};
/* GenApi enumerations handed over as int, unchanged. */
enum
{
    KELVAC_AM_NI = 0, KELVAC_AM_NA = 1, KELVAC_AM_WO = 2, KELVAC_AM_RO = 3, KELVAC_AM_RW = 4
};
enum
{
    KELVAC_INTF_IVALUE = 0, KELVAC_INTF_IBASE = 1, KELVAC_INTF_IINTEGER = 2, KELVAC_INTF_IBOOLEAN = 3,
    KELVAC_INTF_ICOMMAND = 4, KELVAC_INTF_IFLOAT = 5, KELVAC_INTF_ISTRING = 6, KELVAC_INTF_IREGISTER = 7,
    KELVAC_INTF_ICATEGORY = 8, KELVAC_INTF_IENUMERATION = 9, KELVAC_INTF_IENUMENTRY = 10, KELVAC_INTF_IPORT = 11
};

/* Records: plain structures copied by value. Text fields: see the note at the top. */
#ifdef __cplusplus
namespace KelvaC
{
#define KELVAC_RECORD(name) name
#else
#define KELVAC_RECORD(name) KelvaC_##name
#endif

typedef struct KELVAC_RECORD(InterfaceInfo)
{
    char ID[1024];
    char DisplayName[1024];
    uint32_t IpAddress;
    uint64_t MacAddress;
    uint32_t SubnetMask;
} KELVAC_RECORD(InterfaceInfo);

typedef struct KELVAC_RECORD(DeviceInfo)
{
    char ID[1024];
    char Vendor[1024];
    char Model[1024];
    char DisplayName[1024];
    char UserDefinedName[1024];
    char SerialNumber[1024];
    char Version[1024];
    int32_t AccessStatus;
    uint32_t IpAddress;
    uint32_t SubnetMask;
    uint32_t DefaultGateway;
    uint64_t MacAddress;
    KELVAC_RECORD(InterfaceInfo) ParentInterface;
} KELVAC_RECORD(DeviceInfo);

typedef struct KELVAC_RECORD(DefectivePixel)
{
    uint64_t X;
    uint64_t Y;
    int32_t Type; /* 0 leaky, 1 hot, 2 cold */
    char TypeString[150];
} KELVAC_RECORD(DefectivePixel);

typedef struct KELVAC_RECORD(PolarComponents)
{
    ImageHandle P0;
    ImageHandle P45;
    ImageHandle P90;
    ImageHandle P135;
} KELVAC_RECORD(PolarComponents);

typedef struct KELVAC_RECORD(PolarComponentsColor)
{
    KELVAC_RECORD(PolarComponents) RedComponents;
    KELVAC_RECORD(PolarComponents) GreenComponents;
    KELVAC_RECORD(PolarComponents) BlueComponents;
} KELVAC_RECORD(PolarComponentsColor);

typedef struct KELVAC_RECORD(StokesVectors)
{
    ImageHandle S0;
    ImageHandle S1;
    ImageHandle S2;
} KELVAC_RECORD(StokesVectors);

#undef KELVAC_RECORD
#ifdef __cplusplus
} /* namespace KelvaC */
typedef KelvaC::InterfaceInfo KelvaC_InterfaceInfo;
typedef KelvaC::DeviceInfo KelvaC_DeviceInfo;
typedef KelvaC::DefectivePixel KelvaC_DefectivePixel;
typedef KelvaC::PolarComponents KelvaC_PolarComponents;
typedef KelvaC::PolarComponentsColor KelvaC_PolarComponentsColor;
typedef KelvaC::StokesVectors KelvaC_StokesVectors;
#endif

/* Callbacks. A device event callback runs on the device's event thread; replacing or removing it
 * (DEV_RegisterEventCallback, DEV_DeregisterEventCallback) from another thread waits until a call
 * in progress has returned, so the old context may be freed as soon as they return; inside a node
 * callback they do not wait (that call may be waiting for the node map the node callback holds):
 * free the old context once DEV_DisableEvents or DEV_Dispose of the device returned. A callback may
 * replace or remove itself, and may dispose its own device (DEV_Dispose then returns 0, the event
 * thread ends once the callback returned, and the device handle is invalid from then on).
 * DEV_DisableEvents inside a node callback on another thread while the event thread delivers an
 * event or runs the event callback (either may wait for the node map that node callback holds)
 * fails with KELVAC_STATUS_LOGICAL_ERROR and the events stay enabled: call it once the node call
 * returned.
 * DEV_Dispose drops the device's registration. A node callback runs on the thread that changed the
 * node, inside the node map's lock; it must not be NULL and its context must outlive the
 * registration. A node callback that the device's event data fires on the event thread may
 * dispose of the device as well: the device goes once that event's delivery returned, and the
 * event callback is not called for that event. DEV_Dispose and SYS_Dispose called inside any node
 * callback (whatever fired it: a NODE_ write or execute, an invalidation, NODEMAP_LoadFromFile,
 * DEV_StartAcquisition, DEV_StopAcquisition, event data; on any thread) return 0 at once and
 * dispose once the outermost node call of that thread returned; the device handle is invalid
 * from the call on (the system stays usable until its dispose ran), and until a device's dispose
 * ran, SYS_CreateDevice of that camera and SYS_Dispose wait for it on other threads (on the thread
 * whose callback disposed it, SYS_CreateDevice of that camera fails with KELVAC_STATUS_ACCESS
 * until the callback returned). A dispose ends the device's event thread before its node maps go;
 * a node call on another thread in progress finishes first (to the end of that thread's outermost
 * node call), and one begun after the dispose began (also by a node callback of a call in
 * progress) fails with KELVAC_STATUS_ACCESS and the text "the device was disposed" (or "the system
 * was disposed").
 * The same holds for the DEV_ and SYS_ functions themselves: one in progress on another thread
 * when DEV_Dispose or SYS_Dispose begins runs whole before the dispose goes on; a DEV_ function
 * begun after fails with KELVAC_STATUS_ACCESS and "the device was disposed", or, after SYS_Dispose
 * (the device handle stays valid until its own DEV_Dispose), "the system was disposed"; a SYS_
 * function begun after SYS_Dispose finds no system (KELVAC_STATUS_RUNTIME). A DEV_GetNextImage
 * waiting is woken by the end and told which: KELVAC_STATUS_ACCESS with the dispose's text, or,
 * for a DEV_StopAcquisition begun while it waited, KELVAC_STATUS_INVALID_ARGUMENT "the acquisition
 * was stopped while this thread waited for its next image". DEV_Dispose inside the device's own
 * event callback while DEV_ functions of other threads are in progress (DEV_DisableEvents waits
 * for that callback) returns at once: no event callback is called any more, and the device goes
 * once the last of them returned. A handle used after its dispose returned is invalid. */
typedef void (*DeviceEventCallback)(DeviceHandle device, uint64_t eventId, void* context);
typedef void (*NodeCallback)(NodeHandle node, void* context);

#ifdef __cplusplus
extern "C" {
#endif

/* Last error */
KELVAC_API int ERR_GetLastErrorCode(void);
KELVAC_API void ERR_GetLastErrorMessage(char* message, size_t* size);

/* System */
KELVAC_API int SYS_Initialize(void);
KELVAC_API int SYS_Dispose(void);
KELVAC_API int SYS_EnumerateInterfaces(void);
KELVAC_API int SYS_GetInterfaceCount(size_t* count);
KELVAC_API int SYS_GetInterfaceByIndex(size_t index, KelvaC_InterfaceInfo* info);
KELVAC_API int SYS_GetInterfaceNodemap(KelvaC_InterfaceInfo info, NodeMapHandle* nodeMap);
KELVAC_API int SYS_EnumerateDevices(uint64_t timeout);
KELVAC_API int SYS_EnumerateDevicesByInterface(KelvaC_InterfaceInfo info, uint64_t timeout);
KELVAC_API int SYS_EnumerateDevicesByInterfaces(KelvaC_InterfaceInfo* interfaces, size_t count, uint64_t timeout);
KELVAC_API int SYS_GetDeviceCount(size_t* count);
KELVAC_API int SYS_GetDeviceByIndex(size_t index, KelvaC_DeviceInfo* info);
KELVAC_API int SYS_CreateDevice(KelvaC_DeviceInfo info, DeviceHandle* device);
KELVAC_API int SYS_GetNodeMap(NodeMapHandle* nodeMap);

/* Texts */
KELVAC_API int STR_AddressToString(uint32_t address, char* text, size_t* size);
KELVAC_API int STR_MacAddressToString(uint64_t mac, char* text, size_t* size);
KELVAC_API int STR_AccessStatusToString(int32_t status, char* text, size_t* size);

/* Device */
KELVAC_API int DEV_GetNodeMap(DeviceHandle device, NodeMapHandle* nodeMap);
KELVAC_API int DEV_GetTLDeviceNodeMap(DeviceHandle device, NodeMapHandle* nodeMap);
KELVAC_API int DEV_GetDatastreamNodeMap(DeviceHandle device, NodeMapHandle* nodeMap);
KELVAC_API int DEV_StartAcquisition(DeviceHandle device);
KELVAC_API int DEV_StartAcquisitionEx(DeviceHandle device, uint64_t bufferCount, uint64_t frames);
KELVAC_API int DEV_StopAcquisition(DeviceHandle device);
KELVAC_API int DEV_GetNextImage(DeviceHandle device, int64_t timeout, ImageHandle* image);
KELVAC_API int DEV_EnableEvents(DeviceHandle device);
KELVAC_API int DEV_DisableEvents(DeviceHandle device);
KELVAC_API int DEV_RegisterEventCallback(DeviceHandle device, DeviceEventCallback callback, void* context);
KELVAC_API int DEV_DeregisterEventCallback(DeviceHandle device);
KELVAC_API int DEV_GetTimestampFrequency(DeviceHandle device, uint64_t* frequency);
KELVAC_API int DEV_GetInfo(DeviceHandle device, KelvaC_DeviceInfo* info);
KELVAC_API int DEV_Dispose(DeviceHandle device);

/* Node map */
KELVAC_API int NODEMAP_GetNode(NodeMapHandle nodeMap, const char* name, NodeHandle* node);
KELVAC_API int NODEMAP_GetNumNodes(NodeMapHandle nodeMap, uint64_t* count);
KELVAC_API int NODEMAP_GetNodeByIndex(NodeMapHandle nodeMap, size_t index, NodeHandle* node);
KELVAC_API int NODEMAP_InvalidateNodes(NodeMapHandle nodeMap);
KELVAC_API int NODEMAP_GetDeviceName(NodeMapHandle nodeMap, char* text, size_t* size);
KELVAC_API int NODEMAP_Poll(NodeMapHandle nodeMap, int64_t elapsedTime);
KELVAC_API int NODEMAP_SaveToFile(NodeMapHandle nodeMap, const char* fileName);
KELVAC_API int NODEMAP_LoadFromFile(NodeMapHandle nodeMap, const char* fileName);

/* Image. The pointer IMG_GetData hands out is valid only while the image's memory lives. An image
 * made by CreateImage, IMG_Clone, IMG_Convert or an image-processing function owns a copy of its
 * bytes until its IMG_Dispose. An image from DEV_GetNextImage is the acquisition's buffer: its bytes
 * end with the first of IMG_Dispose of the image, DEV_StopAcquisition or DEV_Dispose of its device,
 * and SYS_Dispose. A read through the pointer after that end reads memory given back (a crash at
 * best). From the moment the end begins, the IMG_ functions of the image (IMG_Dispose aside) and
 * the reads of its chunk nodes (IMG_GetChunkNode; the node lives until IMG_Dispose) fail with
 * KELVAC_STATUS_INVALID_ARGUMENT ("The image ended with the acquisition ..."), also after a later
 * start, and its IMG_Dispose gives nothing back to a later acquisition; the end waits only for the
 * calls already running. Copy the bytes (IMG_Clone) to keep them. IMG_Dispose of such an image
 * on another thread waits for the IMG_ and NODE_ calls of the image and of its chunk nodes already
 * running, and those begun after it began fail with KELVAC_STATUS_ACCESS ("the image was
 * disposed"); none may begin once it returned. A chunk node's callback may IMG_Dispose its own
 * image, whatever fired it (one of the ends above, which connect the chunk nodes to a port that
 * refuses, NODE_InvalidateNode, a write of the node's limit) and on any thread: it answers 0 at
 * once and the image goes once the outermost node call of that thread returned; call nothing of
 * the image after it. IMG_Dispose fires no callback of the chunk nodes. */
KELVAC_API int IMG_GetWidth(ImageHandle image, size_t* width);
KELVAC_API int IMG_GetHeight(ImageHandle image, size_t* height);
KELVAC_API int IMG_GetOffsetX(ImageHandle image, size_t* offsetX);
KELVAC_API int IMG_GetOffsetY(ImageHandle image, size_t* offsetY);
KELVAC_API int IMG_GetPaddingX(ImageHandle image, size_t* paddingX);
KELVAC_API int IMG_GetPaddingY(ImageHandle image, size_t* paddingY);
KELVAC_API int IMG_GetPixelFormat(ImageHandle image, PfncFormat* format);
KELVAC_API int IMG_GetFrameID(ImageHandle image, uint64_t* frameID);
KELVAC_API int IMG_GetTimestamp(ImageHandle image, uint64_t* timestamp);
KELVAC_API int IMG_GetPayloadSize(ImageHandle image, size_t* payloadSize);
KELVAC_API int IMG_IsIncomplete(ImageHandle image, bool* incomplete);
KELVAC_API int IMG_GetBytesFilled(ImageHandle image, size_t* bytesFilled);
KELVAC_API int IMG_GetData(ImageHandle image, uint8_t** data);
KELVAC_API int IMG_HasChunkData(ImageHandle image, bool* hasChunkData);
KELVAC_API int IMG_GetChunkNode(ImageHandle image, const char* name, NodeHandle* node);
KELVAC_API int IMG_Clone(ImageHandle image, ImageHandle* clone);
KELVAC_API int IMG_Convert(ImageHandle image, PfncFormat format, ImageHandle* converted);
KELVAC_API int IMG_Dispose(ImageHandle image);
KELVAC_API int CreateImage(void* data, size_t width, size_t height, PfncFormat format, ImageHandle* image);

/* Defect detection. A frame given to DD_AccumulateDark or DD_AccumulateGray is read in full and
 * must hold width * height * bytes-per-pixel bytes of the detector's geometry (1 byte per pixel at
 * KELVAC_DEPTH_8BIT, 2 bytes at KELVAC_DEPTH_10BIT and KELVAC_DEPTH_12BIT); the library cannot check
 * the length of a shorter buffer. */
KELVAC_API int CreateDefectDetection(size_t width, size_t height, KelvaC_PixelDepth depth,
                                     DefectDetectionHandle* detector);
KELVAC_API int DD_AccumulateDark(DefectDetectionHandle detector, uint8_t* data);
KELVAC_API int DD_AccumulateGray(DefectDetectionHandle detector, uint8_t* data);
KELVAC_API int DD_ResetDark(DefectDetectionHandle detector);
KELVAC_API int DD_ResetGray(DefectDetectionHandle detector);
KELVAC_API int DD_FindLeaky(DefectDetectionHandle detector, uint64_t maxFound, float threshold);
KELVAC_API int DD_GetLeakyCount(size_t* count);
KELVAC_API int DD_GetLeakyByIndex(size_t index, KelvaC_DefectivePixel* pixel);
KELVAC_API int DD_FindHotNCold(DefectDetectionHandle detector, uint64_t maxFound, float threshold);
KELVAC_API int DD_GetHotNColdCount(size_t* count);
KELVAC_API int DD_GetHotNColdByIndex(size_t index, KelvaC_DefectivePixel* pixel);
KELVAC_API int DD_Dispose(DefectDetectionHandle detector);

/* Polarization */
KELVAC_API int ExtractPolarComponent(ImageHandle image, KelvaC_PolarComponent component,
                                     KelvaC_PolarDemosaicingAlgorithm algorithm, ImageHandle* outImage);
KELVAC_API int ExtractAllPolarComponents(ImageHandle image, KelvaC_PolarDemosaicingAlgorithm algorithm,
                                         KelvaC_PolarComponents* outComponents);
KELVAC_API int ExtractAllPolarComponentsColor(ImageHandle image, KelvaC_PolarDemosaicingAlgorithm algorithm,
                                              KelvaC_PolarComponentsColor* outComponents);
KELVAC_API int ComputeStokesS0(const KelvaC_PolarComponents* polarComponents, ImageHandle* outImage);
KELVAC_API int ComputeStokesS1(const KelvaC_PolarComponents* polarComponents, ImageHandle* outImage);
KELVAC_API int ComputeStokesS2(const KelvaC_PolarComponents* polarComponents, ImageHandle* outImage);
KELVAC_API int ComputeAllStokes(const KelvaC_PolarComponents* polarComponents, KelvaC_StokesVectors* outStokesVectors);
KELVAC_API int ComputeAoLP(const KelvaC_StokesVectors* stokesVectors, ImageHandle* outImage);
KELVAC_API int ComputeDoLP(const KelvaC_StokesVectors* stokesVectors, ImageHandle* outImage);
KELVAC_API int ComputeIntensity(const KelvaC_StokesVectors* stokesVectors, PfncFormat rawImagePixelFormat,
                                ImageHandle* outImage);
KELVAC_API int ComputePolarQuadrantsImage(ImageHandle image, ImageHandle* outImage);
KELVAC_API int InstantComputeAoLP(ImageHandle image, KelvaC_PolarDemosaicingAlgorithm algorithm, ImageHandle* outImage);
KELVAC_API int InstantComputeDoLP(ImageHandle image, KelvaC_PolarDemosaicingAlgorithm algorithm, ImageHandle* outImage);
KELVAC_API int InstantComputeIntensity(ImageHandle image, KelvaC_PolarDemosaicingAlgorithm algorithm,
                                       ImageHandle* outImage);

/* Generic node functions */
KELVAC_API int NODE_GetName(NodeHandle node, char* name, size_t* size);
KELVAC_API int NODE_GetNameSpace(NodeHandle node, int* nameSpace);
KELVAC_API int NODE_GetVisibility(NodeHandle node, int* visibility);
KELVAC_API int NODE_InvalidateNode(NodeHandle node);
KELVAC_API int NODE_IsCachable(NodeHandle node, bool* cachable);
KELVAC_API int NODE_IsAccessModeCacheable(NodeHandle node, bool* cacheable);
KELVAC_API int NODE_GetCachingMode(NodeHandle node, int* cachingMode);
KELVAC_API int NODE_GetPollingTime(NodeHandle node, int64_t* pollingTime);
KELVAC_API int NODE_GetToolTip(NodeHandle node, char* toolTip, size_t* size);
KELVAC_API int NODE_GetDescription(NodeHandle node, char* description, size_t* size);
KELVAC_API int NODE_GetDisplayName(NodeHandle node, char* displayName, size_t* size);
KELVAC_API int NODE_GetDeviceName(NodeHandle node, char* deviceName, size_t* size);
KELVAC_API int NODE_GetChildrenNum(NodeHandle node, int linkType, size_t* count);
KELVAC_API int NODE_GetChildrenByIndex(NodeHandle node, size_t index, int linkType, NodeHandle* child);
KELVAC_API int NODE_GetParentNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_GetParentByIndex(NodeHandle node, size_t index, NodeHandle* parent);
KELVAC_API int NODE_RegisterCallback(NodeHandle node, NodeCallback callback, void* context, NodeCallbackHandle* handle);
KELVAC_API int NODE_DeregisterCallback(NodeHandle node, NodeCallbackHandle handle);
KELVAC_API int NODE_GetNodeMap(NodeHandle node, NodeMapHandle* nodeMap);
KELVAC_API int NODE_GetEventId(NodeHandle node, char* eventId, size_t* size);
KELVAC_API int NODE_IsStreamable(NodeHandle node, bool* streamable);
KELVAC_API int NODE_GetPropertyNamesNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_GetPropertyNameByIndex(NodeHandle node, size_t index, char* propertyName, size_t* size);
KELVAC_API int NODE_GetProperty(NodeHandle node, const char* propertyName, char* value, size_t* valueSize,
                                char* attribute, size_t* attributeSize);
KELVAC_API int NODE_ImposedAccessMode(NodeHandle node, int accessMode);
KELVAC_API int NODE_ImposedVisibility(NodeHandle node, int visibility);
KELVAC_API int NODE_GetAlias(NodeHandle node, NodeHandle* alias);
KELVAC_API int NODE_GetCastAlias(NodeHandle node, NodeHandle* castAlias);
KELVAC_API int NODE_GetDocuURL(NodeHandle node, char* docuUrl, size_t* size);
KELVAC_API int NODE_IsDeprecated(NodeHandle node, bool* deprecated);
KELVAC_API int NODE_GetPrincipalInterfaceType(NodeHandle node, int* interfaceType);
KELVAC_API int NODE_IsFeature(NodeHandle node, bool* feature);
KELVAC_API int NODE_GetAccessMode(NodeHandle node, int* accessMode);
KELVAC_API int NODE_FromString(NodeHandle node, const char* value);
KELVAC_API int NODE_ToString(NodeHandle node, char* value, size_t* size);
KELVAC_API int NODE_IsValueCacheValid(NodeHandle node, bool* valid);
KELVAC_API int IsNodeReadable(NodeHandle node, bool* readable);
KELVAC_API int IsNodeWritable(NodeHandle node, bool* writable);
KELVAC_API int IsNodeImplemented(NodeHandle node, bool* implemented);
KELVAC_API int IsNodeAvailable(NodeHandle node, bool* available);

/* Integer nodes */
KELVAC_API int NODE_IntegerSetValue(NodeHandle node, int64_t value);
KELVAC_API int NODE_IntegerGetValue(NodeHandle node, int64_t* value);
KELVAC_API int NODE_IntegerGetMin(NodeHandle node, int64_t* min);
KELVAC_API int NODE_IntegerGetMax(NodeHandle node, int64_t* max);
KELVAC_API int NODE_IntegerGetIncMode(NodeHandle node, int* incMode);
KELVAC_API int NODE_IntegerGetInc(NodeHandle node, int64_t* inc);
KELVAC_API int NODE_IntegerValidValuesNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_IntegerGetValidValueByIndex(NodeHandle node, size_t index, int64_t* value);
KELVAC_API int NODE_IntegerGetRepresentation(NodeHandle node, int* representation);
KELVAC_API int NODE_IntegerGetUnit(NodeHandle node, char* unit, size_t* size);
KELVAC_API int NODE_IntegerImposeMin(NodeHandle node, int64_t min);
KELVAC_API int NODE_IntegerImposeMax(NodeHandle node, int64_t max);

/* Float nodes */
KELVAC_API int NODE_FloatSetValue(NodeHandle node, double value);
KELVAC_API int NODE_FloatGetValue(NodeHandle node, double* value);
KELVAC_API int NODE_FloatGetMin(NodeHandle node, double* min);
KELVAC_API int NODE_FloatGetMax(NodeHandle node, double* max);
KELVAC_API int NODE_FloatHasInc(NodeHandle node, bool* hasInc);
KELVAC_API int NODE_FloatGetIncMode(NodeHandle node, int* incMode);
KELVAC_API int NODE_FloatGetInc(NodeHandle node, double* inc);
KELVAC_API int NODE_FloatValidValuesNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_FloatGetValidValueByIndex(NodeHandle node, size_t index, double* value);
KELVAC_API int NODE_FloatGetRepresentation(NodeHandle node, int* representation);
KELVAC_API int NODE_FloatGetUnit(NodeHandle node, char* unit, size_t* size);
KELVAC_API int NODE_FloatGetDisplayNotation(NodeHandle node, int* displayNotation);
KELVAC_API int NODE_FloatGetDisplayPrecision(NodeHandle node, int64_t* displayPrecision);
KELVAC_API int NODE_FloatImposeMin(NodeHandle node, double min);
KELVAC_API int NODE_FloatImposeMax(NodeHandle node, double max);

/* Boolean, string and register nodes */
KELVAC_API int NODE_BooleanSetValue(NodeHandle node, bool value);
KELVAC_API int NODE_BooleanGetValue(NodeHandle node, bool* value);
KELVAC_API int NODE_StringSetValue(NodeHandle node, const char* value);
KELVAC_API int NODE_StringGetValue(NodeHandle node, char* value, size_t* size);
KELVAC_API int NODE_StringGetMaxLength(NodeHandle node, int64_t* maxLength);
KELVAC_API int NODE_RegisterSet(NodeHandle node, const uint8_t* buffer, int64_t length);
KELVAC_API int NODE_RegisterGet(NodeHandle node, uint8_t* buffer, int64_t length);
KELVAC_API int NODE_RegisterGetLength(NodeHandle node, int64_t* length);
KELVAC_API int NODE_RegisterGetAddress(NodeHandle node, int64_t* address);

/* Enumeration and entry nodes */
KELVAC_API int NODE_EnumerationGetSymbolicsNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_EnumerationGetSymbolicByIndex(NodeHandle node, size_t index, char* symbolic, size_t* size);
KELVAC_API int NODE_EnumerationGetEntriesNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_EnumerationGetEntryByIndex(NodeHandle node, size_t index, NodeHandle* entry);
KELVAC_API int NODE_EnumerationSetIntValue(NodeHandle node, int64_t value);
KELVAC_API int NODE_EnumerationGetIntValue(NodeHandle node, int64_t* value);
KELVAC_API int NODE_EnumerationGetEntryByName(NodeHandle node, const char* name, NodeHandle* entry);
KELVAC_API int NODE_EnumerationGetEntryByIntValue(NodeHandle node, int64_t value, NodeHandle* entry);
KELVAC_API int NODE_EnumerationGetCurrentEntry(NodeHandle node, NodeHandle* entry);
KELVAC_API int NODE_EnumEntryGetValue(NodeHandle node, int64_t* value);
KELVAC_API int NODE_EnumEntryGetSymbolic(NodeHandle node, char* symbolic, size_t* size);
KELVAC_API int NODE_EnumEntryGetNumericValue(NodeHandle node, double* value);
KELVAC_API int NODE_EnumEntryIsSelfClearing(NodeHandle node, bool* selfClearing);

/* Selector, category and command nodes */
KELVAC_API int NODE_SelectorIsSelector(NodeHandle node, bool* isSelector);
KELVAC_API int NODE_SelectorGetSelectedFeaturesNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_SelectorGetSelectedFeatureByIndex(NodeHandle node, size_t index, NodeHandle* feature);
KELVAC_API int NODE_SelectorGetSelectingFeaturesNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_SelectorGetSelectingFeatureByIndex(NodeHandle node, size_t index, NodeHandle* feature);
KELVAC_API int NODE_CategoryGetFeaturesNum(NodeHandle node, size_t* count);
KELVAC_API int NODE_CategoryGetFeatureByIndex(NodeHandle node, size_t index, NodeHandle* feature);
KELVAC_API int NODE_CommandExecute(NodeHandle node);
KELVAC_API int NODE_CommandIsDone(NodeHandle node, bool* done);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELVA_API_C_H */
