// System module: the one object behind the TL handle. Owns the interface modules, runs
// interface discovery through the transport, publishes a snapshot of the interface list, and
// serves the system's registers including a block of test registers.
#pragma once

#include "GenTLInterface.h"
#include "GenTLModule.h"
#include "GenTLServiceSeams.h"
#include "TransportTags.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

// Abstract base for a transport's system class, which must implement ListCurrentInterfaces and
// CreateInterface. SystemOps is the side the consumer calls, GenTLModule the side that carries
// handle, port and events.
class GenTLSystem : public GenTLModule, public SystemOps
{
public:
    GenTLSystem();
    ~GenTLSystem() override;

    std::string GetID() const override;
    std::string GetSimpleID() const override;
    std::string GetModuleName() const override { return "TLSystem"; }
    std::string GetPortName() const override { return "TLPort"; }

    using GenTLRegisterMap::DoReadRegister;
    using GenTLRegisterMap::DoWriteRegister;
    // Declaring these overrides would hide the other base overloads of the same name; the using
    // lines above keep them visible.
    int32_t DoReadRegister(uint32_t id, std::string& value) override;
    int32_t DoReadRegister(uint32_t id, uint32_t& value) override;
    int32_t DoWriteRegister(uint32_t id, const std::string& value) override;
    int32_t DoWriteRegister(uint32_t id, uint32_t value) override;

    // Transport hooks.
    virtual int32_t GetSystemInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const;
    // Fills tags with the interfaces present now. DiscoverInterfaces passes its timeout straight
    // through.
    virtual int32_t ListCurrentInterfaces(std::vector<SharedPointer<InterfaceTag>>& tags, uint64_t timeout) = 0;
    // Turns a tag found by discovery into the module that the interfaces list then holds.
    virtual SharedPointer<GenTLInterface> CreateInterface(const SharedPointer<InterfaceTag>& tag) = 0;

    // Consumer operations (SystemOps).
    int32_t GetSystemInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetNumInterfaces(uint32_t* num) const override;
    int32_t GetInterfaceID(uint32_t index, char* id, size_t* size) const override;
    int32_t GetInterfaceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t UpdateInterfaceList(bool* changed, uint64_t timeout) override;
    int32_t GetInterfaceToOpen(const char* id, SharedPointer<GenTLHandle>& iface) override;

    // Caller holds the system's lock.
    int32_t DiscoverInterfaces(bool publish, uint64_t timeout);
    GenTLInterface* GetSelectedInterface();
    std::string GetDisplayName() const;
    // Must be at least the size of the uint32_t that FireTestModuleEvent sends.
    size_t GetMaxModEventSize() const { return 4; }
    void FireTestModuleEvent(uint32_t value);

protected:
    int32_t DoClose() override;
    void DoPostConstruct() override;

private:
    void BuildRegisterMap();
    void ClampSelector();

    std::string id;
    // Shared ownership: an interface handed out by GetInterfaceToOpen is held by the caller's
    // pointer as well as by this list.
    std::vector<SharedPointer<GenTLInterface>> interfaces;
    // Number of leading entries in interfaces that consumers can see. It must not exceed the
    // vector's size, because it serves as the index bound.
    uint32_t published = 0;
    // May lie out of range after a register write or a list change, so call ClampSelector before
    // using it as an index.
    uint32_t selector = 0;
    uint32_t test_scratch = 0;
    uint32_t test_loopback = 0;
    std::string test_scratch_text;
    std::string test_loopback_text;
};

} // namespace GenTLCore
