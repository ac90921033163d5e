// Description of a camera as enumeration found it: a copyable value over one heap record whose
// layout belongs to the exported boundary.
#pragma once

#include "InterfaceInfo.h"
#include "KelvaApiExport.h"

#include <GCBase/GCString.h>

#include <cstdint>

namespace Kelva
{

enum class DeviceAccessStatus : int32_t
{
    Unknown = 0,
    AvailableReadWrite = 1,
    AvailableReadOnly = 2,
    Unreachable = 3,
    Busy = 4,
    AlreadyOpenReadWrite = 5,
    AlreadyOpenReadOnly = 6
};

struct KELVA_API DeviceInfoData
{
    GENICAM_NAMESPACE::gcstring ID;
    GENICAM_NAMESPACE::gcstring Vendor;
    GENICAM_NAMESPACE::gcstring Model;
    GENICAM_NAMESPACE::gcstring TLType;
    GENICAM_NAMESPACE::gcstring DisplayName;
    DeviceAccessStatus AccessStatus = DeviceAccessStatus::Unknown;
    GENICAM_NAMESPACE::gcstring UserDefinedName;
    GENICAM_NAMESPACE::gcstring SerialNumber;
    GENICAM_NAMESPACE::gcstring Version;
    uint32_t IpAddress = 0;
    uint64_t MacAddress = 0;
    uint32_t SubnetMask = 0;
    uint32_t DefaultGateway = 0;
    bool ConfigStaticIp = false;
    bool ConfigDhcp = false;
    InterfaceInfoData ParentInterface;
};

class KELVA_API DeviceInfo
{
public:
    DeviceInfo();
    // Adopts a record allocated with new; the value frees it with delete.
    explicit DeviceInfo(DeviceInfoData* data);
    DeviceInfo(const DeviceInfo& other);
    DeviceInfo(DeviceInfo&& other) noexcept;
    ~DeviceInfo();
    DeviceInfo& operator=(const DeviceInfo& other);
    DeviceInfo& operator=(DeviceInfo&& other) noexcept;

    // Equal IDs; nothing else is compared.
    bool operator==(const DeviceInfo& other) const;

    GENICAM_NAMESPACE::gcstring ID() const;
    GENICAM_NAMESPACE::gcstring Vendor() const;
    GENICAM_NAMESPACE::gcstring Model() const;
    GENICAM_NAMESPACE::gcstring DisplayName() const;
    GENICAM_NAMESPACE::gcstring UserDefinedName() const;
    GENICAM_NAMESPACE::gcstring SerialNumber() const;
    GENICAM_NAMESPACE::gcstring Version() const;
    DeviceAccessStatus AccessStatus() const;
    uint32_t IpAddress() const;
    uint32_t SubnetMask() const;
    uint32_t DefaultGateway() const;
    uint64_t MacAddress() const;
    InterfaceInfo ParentInterfaceInfo() const;
    DeviceInfoData* GetOp() const;

private:
    DeviceInfoData* m_data;
};

} // namespace Kelva
