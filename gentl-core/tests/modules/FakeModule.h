// A minimal module for the tests: serves an XML text at the common XML address, the read-zero
// register and the persistence and streaming commands, with switchable On-hooks.
#pragma once

#include "GenTLModule.h"
#include "GenTLRegMapPort.h"

#include <string>
#include <vector>

namespace ModuleTest
{

// The constructor only stores the text and the port switch. Registers, URL list and events are set
// up in DoPostConstruct, so a test calls PostConstruct before using the port.
class FakeModule : public GenTLCore::GenTLModule
{
public:
    // These IDs link the entries added in DoPostConstruct to the branches of the register
    // overrides below, so each value has to stay distinct.
    static constexpr uint32_t xml_id = 1001;
    static constexpr uint32_t read_zero_id = 1002;
    static constexpr uint32_t persist_start_id = 1003;
    static constexpr uint32_t persist_end_id = 1004;
    static constexpr uint32_t stream_start_id = 1005;
    static constexpr uint32_t stream_end_id = 1006;

    explicit FakeModule(std::string xml_ = "<RegisterDescription SchemaMajorVersion=\"1\"/>",
                        bool implemented_ = true)
        : xml(std::move(xml_)), implemented(implemented_)
    {
    }

    std::string GetID() const override { return "TL_FAKE"; }
    std::string GetModuleName() const override { return "TLSystem"; }
    std::string GetPortName() const override { return "TLPort"; }
    bool PortImplemented() const override { return implemented; }

    int32_t DoReadRegister(uint32_t id, std::string& value) override
    {
        // The XML is the one string register answered here; other IDs go on to the base class.
        if (id != xml_id)
            return GenTLCore::GenTLRegisterMap::DoReadRegister(id, value);
        value = xml;
        return 0;
    }
    int32_t DoReadRegister(uint32_t id, uint32_t& value) override
    {
        if (id != read_zero_id)
            return GenTLCore::GenTLRegisterMap::DoReadRegister(id, value);
        value = 0;
        return 0;
    }
    int32_t DoWriteRegister(uint32_t id, uint32_t value) override
    {
        // The written value is ignored, as the write itself is the command. A start command
        // returns the status of its preparation, so a refusal reaches the writer, while an end
        // command returns 0 whatever the hooks answered.
        switch (id)
        {
        case persist_start_id:
            return PrepareFeaturePersistence();
        case persist_end_id:
            CleanupFeaturePersistence();
            return 0;
        case stream_start_id:
            return PrepareRegisterStreaming();
        case stream_end_id:
            CleanupRegisterStreaming();
            return 0;
        default:
            return GenTLCore::GenTLRegisterMap::DoWriteRegister(id, value);
        }
    }

    bool OnCoreFeaturesPersistStart() override { return Hook("core persist start", core_ok); }
    bool OnCoreFeaturesPersistEnd() override { return Hook("core persist end", core_ok); }
    bool OnCoreRegistersStreamStart() override { return Hook("core stream start", core_ok); }
    bool OnCoreRegistersStreamEnd() override { return Hook("core stream end", core_ok); }
    bool OnCustomFeaturesPersistStart() override { return Hook("custom persist start", custom_ok); }
    bool OnCustomFeaturesPersistEnd() override { return Hook("custom persist end", custom_ok); }
    bool OnCustomRegistersStreamStart() override { return Hook("custom stream start", custom_ok); }
    bool OnCustomRegistersStreamEnd() override { return Hook("custom stream end", custom_ok); }

    std::string xml;
    // Has to be right at construction, because DoPostConstruct reads it to decide whether the port
    // gets a URL.
    bool implemented;
    bool core_ok = true;
    bool custom_ok = true;
    std::vector<std::string> hooks;

protected:
    void DoPostConstruct() override
    {
        using namespace GenTLCore;
        // The command registers are write-only and the read-zero register is read-only, so access
        // in the wrong direction can be tested as well.
        AddRegisterSet({
            {persist_start_id, UINT32, feature_persistence_start_address, 0, WO},
            {persist_end_id, UINT32, feature_persistence_end_address, 0, WO},
            {stream_start_id, UINT32, registers_streaming_start_address, 0, WO},
            {stream_end_id, UINT32, registers_streaming_end_address, 0, WO},
            {read_zero_id, UINT32, magic_read_zero_address, 0, RO},
        });
        // The length is fixed here without a terminating NUL, 45 bytes for the default text.
        // Assigning a longer xml later would not lengthen the register.
        AddStringRegister(xml_port_address, xml.size(), RO, xml_id);
        ExtendRegMap();
        FinalizeRegMap();
        // The register map is built in either case; only the URL list depends on the switch. The
        // hash is 20 equal bytes, easy to recognise when read back.
        if (implemented)
            ConfigurePort({BuildModuleURLInfo("Fake_Module.xml", xml, std::vector<uint8_t>(20, 0xA5))});
        AddSharedEvents(true, true, 4);
        FinalizeEventSrc();
    }

private:
    bool Hook(const char* name, bool result)
    {
        // Logs the call before giving the answer, so a refusing hook appears in the list too.
        hooks.push_back(name);
        return result;
    }
};

} // namespace ModuleTest
