// The product's system module: one GigE Vision interface per usable host adapter (and the
// virtual camera's interface in the stand-alone producer file), and the pool of 50 camera
// numbers every GigE Vision device of the process draws from.
#pragma once

#include "GenTLSystem.h"
#include "IndexProvider.h"

namespace GenTLCore
{
namespace Kelva
{

class GenTLSystemKelva : public GenTLSystem
{
public:
    GenTLSystemKelva();

    int32_t GetSystemInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t ListCurrentInterfaces(std::vector<SharedPointer<InterfaceTag>>& tags, uint64_t timeout) override;
    SharedPointer<GenTLInterface> CreateInterface(const SharedPointer<InterfaceTag>& tag) override;

private:
    SharedPointer<IndexProvider> pool;
};

} // namespace Kelva
} // namespace GenTLCore
