// A port whose registers are a register map: fills the port hooks from the map, answers the
// port information from the branding and the module, and runs the feature-persistence and
// register-streaming sequences.
#pragma once

#include "GenTLPort.h"
#include "RegisterMaps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

class GenTLRegMapPort : public GenTLPort, public GenTLRegisterMap
{
public:
    ~GenTLRegMapPort() override = 0;

    int32_t DoReadPort(uint64_t address, void* buffer, uint64_t& size) override;
    int32_t DoWritePort(uint64_t address, const void* buffer, uint64_t& size) override;
    int32_t DoGetPortInfo(int32_t cmd, int32_t* type, void* buffer, uint64_t* size) const override;

    virtual bool PortImplemented() const;
    virtual std::string GetModuleName() const = 0;
    virtual std::string GetPortName() const = 0;
    virtual bool OnCoreFeaturesPersistStart();
    virtual bool OnCoreFeaturesPersistEnd();
    virtual bool OnCoreRegistersStreamStart();
    virtual bool OnCoreRegistersStreamEnd();
    virtual bool OnCustomFeaturesPersistStart();
    virtual bool OnCustomFeaturesPersistEnd();
    virtual bool OnCustomRegistersStreamStart();
    virtual bool OnCustomRegistersStreamEnd();

    // Run by the modules' writes of the persistence and streaming command registers.
    int32_t PrepareFeaturePersistence();
    void CleanupFeaturePersistence();
    int32_t PrepareRegisterStreaming();
    void CleanupRegisterStreaming();

protected:
    // The rows every module's core table shares: the read-zero register, then the persistence
    // and streaming commands, with identifiers counting up from `readZeroId`.
    static std::vector<RegisterInfo_> CommonModuleRows(uint32_t readZeroId);
    // A write of any value to one of those command registers runs its sequence; `result` is the
    // write's code. False when `regId` is not one of them.
    bool WriteCommonModuleRegister(uint32_t regId, uint32_t readZeroId, int32_t& result);
};

// Port addresses of the persistence and streaming commands and the read-zero register.
constexpr uint64_t feature_persistence_start_address = 0x0E000000ULL;
constexpr uint64_t feature_persistence_end_address = 0x0E000004ULL;
constexpr uint64_t registers_streaming_start_address = 0x0E000008ULL;
constexpr uint64_t registers_streaming_end_address = 0x0E00000CULL;
constexpr uint64_t magic_read_zero_address = 0x0F000000ULL;

// The single URL entry of a module port: the module's XML served as the string register at
// xml_port_address, schema 1.1, the branding's file version.
URLInfo_ BuildModuleURLInfo(const std::string& fileName, const std::string& xmlText,
                            const std::vector<uint8_t>& sha1);

} // namespace GenTLCore
