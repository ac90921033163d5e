// The product configuration of a test program that drives the fake transport through the GenTL
// C functions: the fake branding and a library whose system is the fake system.
#include "FakeBranding.h"
#include "FakeWorld.h"
#include "GenTLCore.h"

namespace FakeTL
{
namespace
{

class FakeLibrary : public GenTLCore::GenTLLibrary
{
public:
    bool SingleProducerInstanceEnforced() const override { return false; }
    bool TLSpecificInit() override { return true; }
    bool TLSpecificUninit() override { return true; }
    void LogHostTLOverview() override {}
    GenTLCore::SharedPointer<GenTLCore::GenTLHandle> CreateSystem() override { return CreateFakeSystem(); }
};

GenTLCore::SharedPointer<GenTLCore::GenTLBranding> CreateBranding()
{
    return GenTLCore::SharedPointer<GenTLCore::GenTLBranding>(new FakeBranding());
}

GenTLCore::SharedPointer<GenTLCore::GenTLLibrary> CreateLibrary()
{
#ifdef KELVA_FAKE_FREE_RUNNING_CAMERAS
    // The producer file has no test to call Produce: its cameras stream on their own once started.
    {
        FakeWorld& world = FakeWorld::Get();
        std::lock_guard<std::mutex> guard(world.mutex);
        world.stream_settings.free_run = true;
    }
#endif
    return GenTLCore::SharedPointer<GenTLCore::GenTLLibrary>(new FakeLibrary());
}

} // namespace
} // namespace FakeTL

namespace GenTLCore
{

CoreConfig CreateGenTLCoreConfig()
{
    CoreConfig config{};
    config.branding_factory = &FakeTL::CreateBranding;
    config.library_factory = &FakeTL::CreateLibrary;
    config.client_init_factory = nullptr;
    return config;
}

} // namespace GenTLCore
