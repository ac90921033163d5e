// Description of a host network interface as enumeration found it: a copyable value over one
// heap record. The record's layout belongs to the exported boundary (other deliverables fill
// records and hand them to the adopting constructor).
#pragma once

#include "KelvaApiExport.h"

#include <GCBase/GCString.h>

#include <cstdint>

namespace Kelva
{

struct KELVA_API InterfaceInfoData
{
    GENICAM_NAMESPACE::gcstring DisplayName;
    GENICAM_NAMESPACE::gcstring ID;
    uint32_t IpAddress = 0;
    uint64_t MacAddress = 0;
    uint32_t SubnetMask = 0;
    bool ConfigStaticIp = false;
    bool ConfigDhcp = false;
};

class KELVA_API InterfaceInfo
{
public:
    InterfaceInfo();
    // Adopts a record allocated with new; the value frees it with delete.
    explicit InterfaceInfo(InterfaceInfoData* data);
    InterfaceInfo(const InterfaceInfo& other);
    InterfaceInfo(InterfaceInfo&& other) noexcept;
    ~InterfaceInfo();
    InterfaceInfo& operator=(const InterfaceInfo& other);
    InterfaceInfo& operator=(InterfaceInfo&& other) noexcept;

    // Equal IDs; nothing else is compared.
    bool operator==(const InterfaceInfo& other) const;

    GENICAM_NAMESPACE::gcstring ID() const;
    GENICAM_NAMESPACE::gcstring DisplayName() const;
    uint32_t IpAddress() const;
    uint32_t SubnetMask() const;
    uint64_t MacAddress() const;
    InterfaceInfoData* GetOp() const;

private:
    InterfaceInfoData* m_data;
};

} // namespace Kelva
