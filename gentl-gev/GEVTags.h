// Identities of a GigE Vision interface (one host adapter), of a camera as the last discovery
// saw it, and of a camera's one data stream.
#pragma once

#include "AdapterInfo.h"
#include "GenTLHandle.h"
#include "TransportTags.h"
#include "q7m_gev.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

// Identity of one host adapter, made of a copied library record and an optional, shared
// information object. The tag works without the latter: names come from the record or a fixed
// text, and the gateway list is empty.
class GEVInterfaceTagKelva : public InterfaceTag
{
public:
    GEVInterfaceTagKelva(const ADAPTER_PARAM& adapter, uint8_t index, const SharedPointer<IAdapterInfo>& info);

    std::string GetUniqueString() const override;
    std::string GetInfoString() const override;
    bool IsSameInterface(const InterfaceTag* other) const override;

    virtual bool VerifyAlternativeID(const std::string&, const std::string&) const { return false; }
    uint8_t GetInterfaceIndex() const { return index; }
    // Addresses with the first octet most significant.
    uint32_t GetAdapterIPAddress() const;
    uint32_t GetAdapterMask() const;
    std::vector<unsigned int> GetAdapterGateways() const;
    std::string GetAdapterName() const;
    // First transmitted octet in bits 40..47.
    uint64_t GetAdapterMacAddress() const;
    // False means the setting is unknown, not that DHCP is off; dhcp is then left as it was.
    bool GetAdapterHasDhcpEnabled(bool& dhcp) const;

private:
    // May be null, so each use tests it first.
    SharedPointer<IAdapterInfo> info;
    ADAPTER_PARAM adapter;
    uint8_t index;
};

// Identity and state of one camera, held as a copy of its record. The getters never ask the
// camera; they change only when UpdateTag brings a newer record.
class GEVDeviceTagKelva : public DeviceTag
{
public:
    explicit GEVDeviceTagKelva(const DEVICE_PARAM& device);

    // This lower-case, colon-separated text is the key for matching cameras, so its format must
    // stay stable.
    std::string GetUniqueString() const override { return GetMacAddressString(); }
    bool IsSameDevice(const DeviceTag* other) const override;
    std::string GetVendor() const override;
    std::string GetModel() const override;
    std::string GetVersion() const override;
    std::string GetSerialNumber() const override;
    bool SupportsUserID() const override { return true; }
    std::string GetUserID() const override;
    std::string GetManufacturerInfo() const override { return GetVendor(); }
    uint32_t GetTLSpecVersionMajor() const override { return 0; }
    uint32_t GetTLSpecVersionMinor() const override { return 0; }
    bool IsMisconfigured() const override;
    bool IsControlReady() const override;
    bool IsMonitorReady() const override;
    void UpdateTag(const DeviceTag* newer) override;

    virtual bool VerifyAlternativeID(const std::string&, const std::string&) const { return false; }
    std::vector<uint8_t> GetMacAddressAsArray() const;
    std::string GetMacAddressString() const;
    uint64_t GetMacAddress() const;
    uint32_t GetAdapterIPAddress() const;
    uint32_t GetAdapterMask() const;
    uint32_t GetIPAddress() const;
    uint32_t GetSubnetMask() const;
    uint32_t GetGateway() const;
    // The whole 260-byte field.
    std::string GetAdapterName() const;
    uint8_t GetAvailability() const { return device.availability; }
    // The reference is valid only as long as the tag, and its contents change with UpdateTag. Copy
    // the record to keep a snapshot.
    const DEVICE_PARAM& GetRecord() const { return device; }

private:
    DEVICE_PARAM device;
};

// Identity of a camera's single stream. The stream ID is the same for every camera, so only
// together with the device string does it tell two streams apart.
class GEVStreamTagKelva : public StreamTag
{
public:
    explicit GEVStreamTagKelva(std::string deviceUnique) : device(std::move(deviceUnique)) {}
    std::string GetDeviceUniqueString() const override { return device; }
    std::string GetUniqueString() const override { return "GEV_STMID"; }
    std::string GetInfoString() const override { return "Primary data stream of the device"; }
    bool VerifyAlternativeID(const std::string&, const std::string&) const override { return false; }

private:
    std::string device;
};

} // namespace Kelva
} // namespace GenTLCore
