// TLSystem: the producer library seen from the camera API. Opening initialises the library and
// opens the system handle; closing closes both, always ending with the library closed.
#pragma once

#include "TLInterface.h"

namespace Kelva
{

class TLSystem : public TLParent<TLInterface>
{
public:
    explicit TLSystem(ITLWrapper& wrapper);
    ~TLSystem() override;

    InfoResult GetInfo(int command) const;
    InfoResult GetInterfaceInfo(int command, const std::string& id) const;
    std::string GetInterfaceDisplayName(const std::string& id) const;
    std::string GetInterfaceTlType(const std::string& id) const;

protected:
    void DoOpen() override;
    void DoClose() override;
    void DoUpdateChildren(uint64_t timeoutMs) override;
    uint32_t GetNumChildren() const override;
    std::string GetChildID(uint32_t index) const override;
    std::shared_ptr<TLInterface> CreateChild(const std::string& id) const override;
};

} // namespace Kelva
