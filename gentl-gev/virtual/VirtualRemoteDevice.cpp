/*
 * Turns numbered register accesses on the virtual camera's remote device into calls on a shared
 * scene object. AddCustomRegisters declares ids, addresses and access modes, and the read and
 * write methods switch on those same ids, so a new register needs a table entry plus a case for
 * each direction it allows. The only state added here is the scene pointer; locking is left to the
 * scene's own methods.
 */
#include "VirtualRemoteDevice.h"

#include "ErrorHandling.h"

namespace GenTLCore
{
namespace Kelva
{

using namespace GenTL;

GenTLRemoteDeviceKVC::GenTLRemoteDeviceKVC(const SharedPointer<DeviceTag>& tag,
                                           const SharedPointer<SharedDeviceInfo>& scene_)
    : GenTLVirtualRemoteDevice(tag), scene(scene_)
{
}

void GenTLRemoteDeviceKVC::AddCustomRegisters()
{
    // Each entry holds id, data type, address, length in bytes and access mode. Consumers write to
    // the address while the switches below see the id: a write to 0x50000010 arrives as id 15005.
    AddRegisterSet({
        {15001, UINT32, 0x50000000, 4, RW}, {15002, UINT32, 0x50000004, 4, RW},
        {15003, UINT32, 0x50000008, 4, RW}, {15004, UINT32, 0x5000000C, 4, RO},
        {15005, UINT32, 0x50000010, 4, WO}, {15006, UINT32, 0x50000014, 4, WO},
        {15007, UINT32, 0x50000030, 4, WO}, {15008, UINT32, 0x50000044, 4, WO},
        {15009, UINT32, 0x50000048, 4, WO}, {15010, UINT32, 0x5000004C, 4, WO},
        {15011, UINT32, 0x50000050, 4, WO}, {15012, UINT32, 0x50000054, 4, WO},
        {15013, UINT32, 0x5000005C, 4, WO}, {15014, UINT32, 0x50000060, 4, WO},
        {15015, UINT32, 0x50000034, 4, WO}, {15016, UINT32, 0x50000038, 4, WO},
        {15017, UINT32, 0x5000003C, 4, WO}, {15018, UINT32, 0x50000020, 4, RW},
        {15019, UINT32, 0x50000024, 4, RW},
    });
}

int32_t GenTLRemoteDeviceKVC::DoReadCustomRegister(uint32_t id, uint32_t& value)
{
    switch (id)
    {
    case 15001:
        value = static_cast<uint32_t>(scene->GetWidth());
        return 0;
    case 15002:
        value = static_cast<uint32_t>(scene->GetHeight());
        return 0;
    case 15003:
        // The fraction is dropped, so a rate of 29.97 would read as 29. The scene keeps the rate
        // within 1 to 200, so the cast cannot overflow.
        value = static_cast<uint32_t>(scene->GetFrameRate());
        return 0;
    case 15004:
        value = static_cast<uint32_t>(scene->GetPayloadSize());
        return 0;
    case 15019:
        value = scene->GetIntensityPixelFormat();
        return 0;
    default:
        return RecordError(
            GC_ERR_ERROR,
            "Internal error: cannot identify the remote device custom uint32 register to be read");
    }
}

int32_t GenTLRemoteDeviceKVC::DoWriteCustomRegister(uint32_t id, uint32_t value)
{
    switch (id)
    {
    case 15001:
        if (!scene->SetWidth(value))
            return RecordError(GC_ERR_INVALID_VALUE, "Width must lie between 100 and 800 pixels");
        return 0;
    case 15002:
        if (!scene->SetHeight(value))
            return RecordError(GC_ERR_INVALID_VALUE, "Height must lie between 100 and 800 pixels");
        return 0;
    case 15003:
        // Unlike the two sizes, a rate out of range is not refused but clamped: writing 0 sets 1,
        // writing 500 sets 200.
        scene->SetFrameRate(static_cast<double>(value));
        return 0;
    case 15005:
        // The command registers ignore the written value; the write itself is the trigger.
        scene->StartAcquisition();
        return 0;
    case 15006:
        scene->StopAcquisition();
        return 0;
    case 15008:
        scene->ChangeColor();
        return 0;
    case 15009:
        scene->StopBall();
        return 0;
    case 15010:
        scene->GoRight();
        return 0;
    case 15011:
        scene->GoLeft();
        return 0;
    case 15012:
        scene->PlayBall();
        return 0;
    case 15013:
        scene->GoUp();
        return 0;
    case 15014:
        scene->GoDown();
        return 0;
    case 15019:
        scene->SetIntensityPixelFormat(value);
        return 0;
    // These ids accept a write and report success without touching the scene.
    case 15007:
    case 15015:
    case 15016:
    case 15017:
        return 0;
    default:
        return RecordError(
            GC_ERR_ERROR,
            "Internal error: cannot identify the remote device custom uint32 register to be written");
    }
}

} // namespace Kelva
} // namespace GenTLCore
