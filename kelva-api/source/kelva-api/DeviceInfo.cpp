/*
 * Two value types, each owning one heap record through a raw pointer. Construction allocates or
 * adopts the record, copying duplicates it, and the destructor deletes it. Move construction takes
 * the record and leaves the source null. The getters go through one check that turns that null
 * into an exception, while copying, assigning and destroying accept it.
 */
#include "DeviceInfo.h"

#include <GCBase/GCException.h>

#include <memory>
#include <utility>

namespace Kelva
{
namespace
{

// Reading a value that was moved from is a caller error; say so instead of crashing.
template <typename R> R& Checked(R* data)
{
    if (!data)
        throw LOGICAL_ERROR_EXCEPTION("The description was moved from and holds no record.");
    return *data;
}

// A fresh copy of a record (an empty one for a moved-from source).
template <typename R> R* CopyOf(const R* data)
{
    // Copying a moved-from value thus gives a readable one: the copy's ID() is an empty string
    // where the source's throws.
    return data ? new R(*data) : new R();
}

} // namespace

InterfaceInfo::InterfaceInfo() : m_data(new InterfaceInfoData()) {}
// No check for null here: a null record is taken as it is, and the value then behaves like one
// that was moved from.
InterfaceInfo::InterfaceInfo(InterfaceInfoData* data) : m_data(data) {}
InterfaceInfo::InterfaceInfo(const InterfaceInfo& other) : m_data(CopyOf(other.m_data)) {}
InterfaceInfo::InterfaceInfo(InterfaceInfo&& other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
InterfaceInfo::~InterfaceInfo() { delete m_data; }

// Allocate first, then swap: a failed allocation leaves the target as it was.
InterfaceInfo& InterfaceInfo::operator=(const InterfaceInfo& other)
{
    if (this != &other)
    {
        std::unique_ptr<InterfaceInfoData> copy(CopyOf(other.m_data));
        // Deleting null does nothing, so a moved-from target may be assigned to and is readable
        // again afterwards.
        delete m_data;
        m_data = copy.release();
    }
    return *this;
}

InterfaceInfo& InterfaceInfo::operator=(InterfaceInfo&& other) noexcept
{
    // The source leaves with the target's former record, which is freed when the source is
    // destroyed, not here.
    std::swap(m_data, other.m_data);
    return *this;
}

bool InterfaceInfo::operator==(const InterfaceInfo& other) const
{
    // Throws when either side was moved from, even when a value is compared with itself.
    return Checked(m_data).ID == Checked(other.m_data).ID;
}

GENICAM_NAMESPACE::gcstring InterfaceInfo::ID() const { return Checked(m_data).ID; }
GENICAM_NAMESPACE::gcstring InterfaceInfo::DisplayName() const { return Checked(m_data).DisplayName; }
uint32_t InterfaceInfo::IpAddress() const { return Checked(m_data).IpAddress; }
uint32_t InterfaceInfo::SubnetMask() const { return Checked(m_data).SubnetMask; }
uint64_t InterfaceInfo::MacAddress() const { return Checked(m_data).MacAddress; }
// Hands out the record without the check, so null after a move. The value still owns it: the
// caller must not delete it, nor use it once this value is assigned to or destroyed.
InterfaceInfoData* InterfaceInfo::GetOp() const { return m_data; }

DeviceInfo::DeviceInfo() : m_data(new DeviceInfoData()) {}
DeviceInfo::DeviceInfo(DeviceInfoData* data) : m_data(data) {}
DeviceInfo::DeviceInfo(const DeviceInfo& other) : m_data(CopyOf(other.m_data)) {}
DeviceInfo::DeviceInfo(DeviceInfo&& other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
DeviceInfo::~DeviceInfo() { delete m_data; }

DeviceInfo& DeviceInfo::operator=(const DeviceInfo& other)
{
    if (this != &other)
    {
        std::unique_ptr<DeviceInfoData> copy(CopyOf(other.m_data));
        delete m_data;
        m_data = copy.release();
    }
    return *this;
}

DeviceInfo& DeviceInfo::operator=(DeviceInfo&& other) noexcept
{
    std::swap(m_data, other.m_data);
    return *this;
}

bool DeviceInfo::operator==(const DeviceInfo& other) const
{
    return Checked(m_data).ID == Checked(other.m_data).ID;
}

GENICAM_NAMESPACE::gcstring DeviceInfo::ID() const { return Checked(m_data).ID; }
GENICAM_NAMESPACE::gcstring DeviceInfo::Vendor() const { return Checked(m_data).Vendor; }
GENICAM_NAMESPACE::gcstring DeviceInfo::Model() const { return Checked(m_data).Model; }
GENICAM_NAMESPACE::gcstring DeviceInfo::DisplayName() const { return Checked(m_data).DisplayName; }
GENICAM_NAMESPACE::gcstring DeviceInfo::UserDefinedName() const { return Checked(m_data).UserDefinedName; }
GENICAM_NAMESPACE::gcstring DeviceInfo::SerialNumber() const { return Checked(m_data).SerialNumber; }
GENICAM_NAMESPACE::gcstring DeviceInfo::Version() const { return Checked(m_data).Version; }
DeviceAccessStatus DeviceInfo::AccessStatus() const { return Checked(m_data).AccessStatus; }
uint32_t DeviceInfo::IpAddress() const { return Checked(m_data).IpAddress; }
uint32_t DeviceInfo::SubnetMask() const { return Checked(m_data).SubnetMask; }
uint32_t DeviceInfo::DefaultGateway() const { return Checked(m_data).DefaultGateway; }
uint64_t DeviceInfo::MacAddress() const { return Checked(m_data).MacAddress; }
InterfaceInfo DeviceInfo::ParentInterfaceInfo() const
{
    // The parent record is copied to the heap because the result deletes what it adopts; the
    // result therefore stays valid after this value is gone.
    return InterfaceInfo(new InterfaceInfoData(Checked(m_data).ParentInterface));
}
DeviceInfoData* DeviceInfo::GetOp() const { return m_data; }

} // namespace Kelva
