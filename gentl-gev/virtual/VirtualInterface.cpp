/*
 * Turns an environment variable into a list of simulated cameras and builds the objects needed to
 * open one. If the variable is set, an interface tag is listed; creating the interface from that
 * tag reads the variable again for the number of cameras. The interface then makes one tag per
 * camera, and a local device from a chosen tag. Connect has to come before the remote device and
 * the streams are created, because it makes the scene they share. Custom info commands and
 * registers are answered from constants or from members that only remember what was written.
 */
#include "VirtualInterface.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "InfoCommandHandling.h"
#include "Logger.h"
#include "VirtualCameraHook.h"
#include "VirtualDataStream.h"
#include "VirtualRemoteDevice.h"

#include <cctype>
#include <cstdlib>

namespace GenTLCore
{
namespace Kelva
{

using namespace GenTL;

namespace
{
const char* const kCountVariable = "KELVA_VIRTUAL_CAMERA_COUNT";
}

// Reads blanks, an optional sign and then digits, and ignores whatever follows the digits without
// a warning. So " +12abc" gives 12, "-3" gives 0 with a warning and "70" gives 50 with a warning.
uint32_t ParseVirtualCameraCount(const char* text, std::string* warning)
{
    // getenv returns null for a variable that is not set; that counts as zero cameras and is no
    // reason for a warning.
    if (!text)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '-' || *p == '+')
    {
        // A minus sign settles the result before any digit is read, so even "-0" is reported as
        // negative.
        if (*p == '-')
        {
            if (warning)
                *warning =
                    std::string("negative virtual camera count \"") + text + "\": no virtual camera listed";
            return 0;
        }
        ++p;
    }
    uint64_t value = 0;
    bool digits = false;
    // The cast is needed because isdigit is undefined for negative char values, which bytes above
    // 127 can be. The terminating zero is no digit, so the loop cannot run past the end.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    {
        digits = true;
        // Once the value is above the limit, further digits are read but no longer added, so a
        // text of any length cannot overflow it: the most it can reach is 50 * 10 + 9 = 509.
        // "999999" goes to 9, then 99, and stays there.
        if (value <= kMaxVirtualCameras)
            value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    // Blanks alone, a lone "+" or "abc" are reported here; a text of zero length gives 0 silently.
    if (!digits && *text != '\0' && warning)
        *warning =
            std::string("virtual camera count \"") + text + "\" has no digits: no virtual camera listed";
    if (value > kMaxVirtualCameras)
    {
        if (warning)
            *warning = std::string("virtual camera count \"") + text + "\" is above " +
                       std::to_string(kMaxVirtualCameras) + ": " + std::to_string(kMaxVirtualCameras) +
                       " virtual cameras listed";
        return kMaxVirtualCameras;
    }
    return static_cast<uint32_t>(value);
}

// Only the presence of the variable counts here, not its value: set to "0" or to a word, it still
// lists the interface, which then has no cameras.
void AppendVirtualInterfaceTag(std::vector<SharedPointer<InterfaceTag>>& tags)
{
    if (std::getenv(kCountVariable))
        tags.push_back(SharedPointer<InterfaceTag>(new InterfaceTagKVC()));
}

// dynamic_cast yields null for a null pointer as well as for another kind of tag, so both answer
// false.
bool IsVirtualInterfaceTag(const InterfaceTag* tag)
{
    return dynamic_cast<const InterfaceTagKVC*>(tag) != nullptr;
}

// A tag of another kind gives an empty pointer and no recorded error, so the caller has to test
// the result.
SharedPointer<GenTLInterface> CreateVirtualInterface(const SharedPointer<InterfaceTag>& tag)
{
    SharedPointer<InterfaceTagKVC> virtualTag = DynamicPointerCast<InterfaceTagKVC>(tag);
    if (!virtualTag)
        return SharedPointer<GenTLInterface>();
    // The variable may be gone since the listing: then the interface lists no camera.
    std::string warning;
    // The count is taken once and stays with the interface object; a later change of the variable
    // shows only in an interface created afterwards.
    const uint32_t count = ParseVirtualCameraCount(std::getenv(kCountVariable), &warning);
    if (!warning.empty() && TLLogEnabled(TLLogWarning))
        TLLogMessage("LowLevel", TLLogWarning) << warning;
    return SharedPointer<GenTLInterface>(new GenTLInterfaceKVC(virtualTag, count));
}

// ---- device tag -----------------------------------------------------------------------------

bool DeviceTagKVC::IsSameDevice(const DeviceTag* other) const
{
    // A null tag or one of another class fails the cast and compares as different. The strings
    // differ only by the index, so tags from two separate listings match when their index is the
    // same.
    auto* kvc = dynamic_cast<const DeviceTagKVC*>(other);
    return kvc && kvc->GetUniqueString() == GetUniqueString();
}

std::string DeviceTagKVC::GetVendor() const
{
    return GetBranding().TLVendorName();
}

std::string DeviceTagKVC::GetVersion() const
{
    return GetBranding().TLVersionString();
}

// ---- interface ------------------------------------------------------------------------------

GenTLInterfaceKVC::GenTLInterfaceKVC(const SharedPointer<InterfaceTagKVC>& tag, uint32_t deviceCount)
    : GenTLInterface(SharedPointer<InterfaceTag>(tag)), device_count(deviceCount)
{
}

// The answers are constants and do not depend on the state of the interface; an id without a case
// is recorded as not implemented.
int32_t GenTLInterfaceKVC::GetInterfaceInfoCustom(int32_t cmd, int32_t* type, void* buffer,
                                                  size_t* size) const
{
    switch (cmd)
    {
    case 5480:
        return ReportUint32Info(type, buffer, size, 123);
    case 5481:
        return ReportUint64Info(type, buffer, size, 0xF0F0F0F0F0F0F0F0ULL);
    case 5482:
        return ReportUint32Info(type, buffer, size, 123);
    default:
        return RecordError(GC_ERR_NOT_IMPLEMENTED,
                           "GetInterfaceInfo: unknown interface info command requested");
    }
}

// Builds new tags on every call, so callers must compare them with IsSameDevice and not by
// pointer. The timeout is ignored because there is nothing to wait for. A count of 3 gives the
// indices 0, 1 and 2.
int32_t GenTLInterfaceKVC::ListCurrentDevices(std::vector<SharedPointer<DeviceTag>>& tags, uint64_t)
{
    tags.clear();
    for (uint32_t i = 0; i < device_count; ++i)
        tags.push_back(SharedPointer<DeviceTag>(new DeviceTagKVC(i)));
    return 0;
}

// The new device has no scene yet; that comes with Connect. A tag of another kind gives an empty
// pointer.
SharedPointer<GenTLLocalDevice> GenTLInterfaceKVC::CreateDevice(const SharedPointer<DeviceTag>& tag)
{
    SharedPointer<DeviceTagKVC> kvc = DynamicPointerCast<DeviceTagKVC>(tag);
    if (!kvc)
        return SharedPointer<GenTLLocalDevice>();
    return SharedPointer<GenTLLocalDevice>(new GenTLLocalDeviceKVC(kvc));
}

void GenTLInterfaceKVC::AddCustomRegisters()
{
    // Each row gives id, type, address, length and access. The addresses are packed, each being
    // the previous one plus its length: 0x50000008 with 8 bytes is followed by 0x50000010. An id
    // also needs a case in the handler of its own width, so the UINT64 ids 12003, 12009 and 12020
    // belong in the uint64_t overloads.
    AddRegisterSet({
        {12001, UINT32, 0x50000000, 4, RW}, {12002, UINT32, 0x50000004, 4, RO},
        {12003, UINT64, 0x50000008, 8, RO}, {12004, UINT32, 0x50000010, 4, RO},
        {12005, UINT32, 0x50000014, 4, RO}, {12006, UINT32, 0x50000018, 4, RO},
        {12007, UINT32, 0x5000001C, 4, RO}, {12008, UINT32, 0x50000020, 4, RO},
        {12009, UINT64, 0x50000024, 8, RO}, {12010, UINT32, 0x5000002C, 4, RW},
        {12011, UINT32, 0x50000030, 4, RW}, {12012, UINT32, 0x50000034, 4, RW},
        {12013, UINT32, 0x50000038, 4, WO}, {12014, UINT32, 0x5000003C, 4, RO},
        {12015, UINT32, 0x50000040, 4, WO}, {12016, UINT32, 0x50000044, 4, RW},
        {12017, UINT32, 0x50000048, 4, RW}, {12018, UINT32, 0x5000004C, 4, RW},
        {12019, UINT32, 0x50000050, 4, RW}, {12020, UINT64, 0x50000054, 8, RW},
        {12021, UINT32, 0x5000005C, 4, RW},
    });
}

// The write-only ids 12013 and 12015 have no case here, so reading them ends in the error branch,
// as does an id of the other width.
int32_t GenTLInterfaceKVC::DoReadCustomRegister(uint32_t id, uint32_t& value)
{
    switch (id)
    {
    case 12001:
        value = 1;
        return 0;
    case 12002:
        value = 255;
        return 0;
    case 12004:
        value = 321;
        return 0;
    case 12005:
        value = 255;
        return 0;
    case 12006:
        value = 123;
        return 0;
    case 12007:
        value = 1;
        return 0;
    case 12008:
        value = 255;
        return 0;
    case 12010:
        value = 123;
        return 0;
    case 12011:
        value = 1111;
        return 0;
    case 12012:
        value = 255;
        return 0;
    case 12014:
        value = 0;
        return 0; // virtual
    // From here on the action settings return what was last written, or 0 before the first write.
    case 12016:
        value = action_device_key;
        return 0;
    case 12017:
        value = action_group_key;
        return 0;
    case 12018:
        value = action_group_mask;
        return 0;
    case 12019:
        // Only zero or non-zero is kept, so a register written with 5 reads back as 1.
        value = action_scheduled_time_enable ? 1 : 0;
        return 0;
    case 12021:
        value = action_destination_ip;
        return 0;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the local device uint32 register to be read");
    }
}

int32_t GenTLInterfaceKVC::DoReadCustomRegister(uint32_t id, uint64_t& value)
{
    switch (id)
    {
    case 12003:
        value = 123;
        return 0;
    case 12009:
        value = 424242;
        return 0;
    case 12020:
        value = action_scheduled_time;
        return 0;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the local device uint64 register to be read");
    }
}

int32_t GenTLInterfaceKVC::DoWriteCustomRegister(uint32_t id, uint32_t value)
{
    switch (id)
    {
    // The written value is not stored: after writing 7 to 12010 the register still reads 123.
    case 12001:
    case 12010:
    case 12011:
    case 12012:
    case 12013:
    case 12015:
        return 0; // accepted, nothing to do without a network
    case 12016:
        action_device_key = value;
        return 0;
    case 12017:
        action_group_key = value;
        return 0;
    case 12018:
        action_group_mask = value;
        return 0;
    case 12019:
        action_scheduled_time_enable = value != 0;
        return 0;
    case 12021:
        action_destination_ip = value;
        return 0;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the local device uint32 register to be written");
    }
}

int32_t GenTLInterfaceKVC::DoWriteCustomRegister(uint32_t id, uint64_t value)
{
    // The other two 64-bit registers are read-only, so this is the single id to accept.
    if (id == 12020)
    {
        action_scheduled_time = value;
        return 0;
    }
    return RecordError(GC_ERR_ERROR,
                       "Internal error: cannot identify the local device uint64 register to be written");
}

// ---- local device ---------------------------------------------------------------------------

GenTLLocalDeviceKVC::GenTLLocalDeviceKVC(const SharedPointer<DeviceTagKVC>& tag)
    : GenTLLocalDevice(SharedPointer<DeviceTag>(tag)), device_tag(tag),
      device_index(tag ? tag->GetIndex() : 0)
{
}

// Empty by design: HasEventInterface answers false for this device.
SharedPointer<GenTLRemoteDeviceEvent> GenTLLocalDeviceKVC::CreateRemoteDeviceEvent()
{
    return SharedPointer<GenTLRemoteDeviceEvent>();
}

// Passes on the scene as it is at this moment. Before Connect that is an empty pointer, and a
// later Connect does not reach a remote device already made.
SharedPointer<GenTLRemoteDevice> GenTLLocalDeviceKVC::CreateRemoteDevice()
{
    return SharedPointer<GenTLRemoteDevice>(
        new GenTLRemoteDeviceKVC(SharedPointer<DeviceTag>(device_tag), scene));
}

std::vector<SharedPointer<GenTLDataStream>> GenTLLocalDeviceKVC::CreateDataStreams()
{
    // The stream tag takes over the unique string of the camera, which ties the stream to its
    // device.
    SharedPointer<StreamTagKVC> tag(new StreamTagKVC(device_tag->GetUniqueString()));
    return {SharedPointer<GenTLDataStream>(new GenTLDataStreamKVC(tag, scene))};
}

// Uses the same ids as the interface but with its own answers: 5482 gives 255 here and 123 there,
// and 5483 exists only here.
int32_t GenTLLocalDeviceKVC::GetDeviceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    switch (cmd)
    {
    case 5480:
        return ReportUint32Info(type, buffer, size, 123);
    case 5481:
        return ReportUint64Info(type, buffer, size, 0xF0F0F0F0F0F0F0F0ULL);
    case 5482:
        return ReportUint32Info(type, buffer, size, 255);
    case 5483:
        return ReportUint32Info(type, buffer, size, 1);
    default:
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
    }
}

// Control and exclusive access are treated alike. Read-only is tested first so that a valid but
// unsupported mode gets a different error from an unknown flag.
int32_t GenTLLocalDeviceKVC::Connect(int32_t openFlags)
{
    if (openFlags == DEVICE_ACCESS_READONLY)
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "Read-only device access not implemented by this example");
    if (openFlags != DEVICE_ACCESS_CONTROL && openFlags != DEVICE_ACCESS_EXCLUSIVE)
        return RecordError(GC_ERR_INVALID_PARAMETER, "Invalid device-open access flag requested");
    try
    {
        // Built in a local first, so that a failed allocation leaves the member as it was. Each
        // successful call starts from a new scene, and nothing set in an earlier connection
        // carries over.
        SharedPointer<SharedDeviceInfo> fresh(new SharedDeviceInfo());
        scene = fresh;
    }
    catch (const std::bad_alloc&)
    {
        return GC_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

// Gives up only this device's reference. A stream or remote device still holding the scene keeps
// the old one, even after the next Connect has made another.
void GenTLLocalDeviceKVC::Disconnect(DeviceTag*)
{
    scene = SharedPointer<SharedDeviceInfo>();
}

// The output argument is left untouched, so callers must check the result before using it.
int32_t GenTLLocalDeviceKVC::GetTimestampFrequency(uint64_t&) const
{
    return RecordError(GC_ERR_NOT_AVAILABLE, "Timestamp not handled in this example.");
}

void GenTLLocalDeviceKVC::AddCustomRegisters()
{
    // The rows follow the ids, not the addresses: 13005 sits first in memory, at 0x50000000. An
    // address has meaning only within its own module, as 0x50000004 is 13001 here but 12002 in the
    // interface's table.
    AddRegisterSet({
        {13001, UINT32, 0x50000004, 4, RW},
        {13002, UINT32, 0x50000008, 4, RW},
        {13003, UINT32, 0x5000000C, 4, RW},
        {13004, UINT32, 0x50000010, 4, RW},
        {13005, UINT32, 0x50000000, 4, RO},
    });
}

int32_t GenTLLocalDeviceKVC::DoReadCustomRegister(uint32_t id, uint32_t& value)
{
    switch (id)
    {
    case 13001:
        value = 20;
        return 0;
    case 13005:
        value = 0;
        return 0;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the local device uint32 register to be read");
    }
}

} // namespace Kelva
} // namespace GenTLCore
