// Transport identities of interfaces, devices and data streams. The transport binding derives
// from these; the framework's modules keep the tag they were built from for their whole life.
#pragma once

#include <cstdint>
#include <string>

namespace GenTLCore
{

class InterfaceTag
{
public:
    virtual ~InterfaceTag() = default;

    // Stable for one physical interface across discoveries, unique among the present ones;
    // an empty text makes discovery skip the candidate.
    virtual std::string GetUniqueString() const = 0;
    virtual std::string GetInfoString() const = 0;
    // Must answer false for a tag of another kind.
    virtual bool IsSameInterface(const InterfaceTag* other) const = 0;
};

class DeviceTag
{
public:
    virtual ~DeviceTag() = default;

    // Stable for one device across discoveries, unique on its interface; empty means skip.
    virtual std::string GetUniqueString() const = 0;
    // Must answer false for a tag of another kind.
    virtual bool IsSameDevice(const DeviceTag* other) const = 0;
    virtual std::string GetVendor() const = 0;
    virtual std::string GetModel() const = 0;
    virtual std::string GetVersion() const = 0;
    virtual std::string GetSerialNumber() const = 0;
    virtual bool SupportsUserID() const = 0;
    virtual std::string GetUserID() const = 0;
    virtual std::string GetManufacturerInfo() const = 0;
    virtual uint32_t GetTLSpecVersionMajor() const = 0;
    virtual uint32_t GetTLSpecVersionMinor() const = 0;
    virtual bool IsMisconfigured() const = 0;
    virtual bool IsControlReady() const = 0;
    virtual bool IsMonitorReady() const = 0;
    // Takes over the newest discovery data of a rediscovered device; must ignore a tag of
    // another kind.
    virtual void UpdateTag(const DeviceTag* newer) = 0;
};

class StreamTag
{
public:
    virtual ~StreamTag() = default;

    virtual std::string GetDeviceUniqueString() const = 0;
    virtual std::string GetUniqueString() const = 0;
    virtual std::string GetInfoString() const = 0;
    // Whether a consumer's identifier pair names this stream under another form; none by default.
    virtual bool VerifyAlternativeID(const std::string& /*deviceId*/, const std::string& /*streamId*/) const
    {
        return false;
    }
};

} // namespace GenTLCore
