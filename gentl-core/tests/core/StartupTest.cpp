// Configuration and tear-down of the core, each case in a fresh child process (the core is
// configured once per process).
#include "FakeBinding.h"
#include "GenTLCore.h"
#include "GenTLSrvLogged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using namespace GenTLCore;

namespace
{

// Returns the body's exit code, or 100 plus the signal number if the child was killed, so a
// segmentation fault on Linux gives 111. Bodies must keep their codes below 100 for the two to
// stay apart. Globals changed by the body change only in the child, so every case starts with the
// parent's untouched values.
int InChild(const std::function<int()>& body)
{
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

SharedPointer<GenTLBranding> Branding()
{
    return SharedPointer<GenTLBranding>(new Fake::FakeBranding());
}
SharedPointer<GenTLLibrary> Library()
{
    return SharedPointer<GenTLLibrary>(new Fake::FakeLibrary());
}
// A client factory that is present but delivers nothing, as opposed to a null factory pointer.
StaticInitializationHelper* NoClient()
{
    return nullptr;
}

// Differs from the plain fake in this one answer, so the tear-down test can put different results
// down to it.
class CleanupBranding : public Fake::FakeBranding
{
public:
    bool CleanupOrphannedLibInstance() const override { return true; }
};
SharedPointer<GenTLBranding> CleanupBrandingFactory()
{
    return SharedPointer<GenTLBranding>(new CleanupBranding());
}

// Kept outside the helper because the tests read these after the object has been destroyed.
int shutdownCalls = 0;
bool deletedBeforeAllPrepared = false;
class ClientHelper : public StaticInitializationHelper
{
public:
    ~ClientHelper() override
    {
        // No preparation call yet means that the deletion came too early; the flag records this,
        // as the order can't be seen afterwards.
        if (shutdownCalls == 0)
            deletedBeforeAllPrepared = true;
    }
    void PrepareForShutdown() override { ++shutdownCalls; }
};
StaticInitializationHelper* Client()
{
    return new ClientHelper();
}

} // namespace

TEST(Startup, ConfigurationIsRefusedWithoutItsParts)
{
    struct Case
    {
        const char* what;
        CoreConfig config;
        bool configured;
    };
    // The client factory is optional: a null pointer is accepted, but a factory that returns null
    // makes the configuration fail. Both other factories are required.
    const Case cases[] = {
        {"complete", {&Branding, &Library, nullptr}, true},
        {"no branding factory", {nullptr, &Library, nullptr}, false},
        {"no library factory", {&Branding, nullptr, nullptr}, false},
        {"client factory returns null", {&Branding, &Library, &NoClient}, false},
        {"with a client object", {&Branding, &Library, &Client}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InChild(
                      [&]
                      {
                          GenTLCoreInitializer initializer;
                          GenTLSrv* service = ConfigureGenTLCore(c.config);
                          return (service != nullptr) == c.configured ? 0 : 1;
                      }),
                  0);
    }
}

TEST(Startup, SecondConfigurationReturnsTheFirstService)
{
    EXPECT_EQ(InChild(
                  []
                  {
                      GenTLCoreInitializer initializer;
                      GenTLSrv* first = ConfigureGenTLCore({&Branding, &Library, nullptr});
                      // These arguments would be refused in a first configuration because NoClient
                      // returns null. Getting the first service back shows that they no longer
                      // matter.
                      GenTLSrv* second = ConfigureGenTLCore({&CleanupBrandingFactory, &Library, &NoClient});
                      if (!first || first != second)
                          return 1;
                      // The product branding is installed and answers from now on.
                      return GetBranding().ModIDPrefix() == "TL" ? 0 : 2;
                  }),
              0);
}

TEST(Startup, TracingLayerOnlyWhenTheVariableExists)
{
    // Both an empty and a filled value must switch tracing on, so the presence of the variable
    // decides and not its content.
    for (const char* value : {"", "1"})
    {
        EXPECT_EQ(InChild(
                      [&]
                      {
                          setenv("KELVA_GENTL_LOG_ENABLED", value, 1);
                          GenTLCoreInitializer initializer;
                          GenTLSrv* service = ConfigureGenTLCore({&Branding, &Library, nullptr});
                          // The cast also gives null for a null service, so a failed configuration
                          // counts as a failure here too.
                          return dynamic_cast<GenTLSrvLogged*>(service) ? 0 : 1;
                      }),
                  0)
            << "value '" << value << "'";
    }
    EXPECT_EQ(InChild(
                  []
                  {
                      unsetenv("KELVA_GENTL_LOG_ENABLED");
                      GenTLCoreInitializer initializer;
                      GenTLSrv* service = ConfigureGenTLCore({&Branding, &Library, nullptr});
                      return dynamic_cast<GenTLSrvDirect*>(service) ? 0 : 1;
                  }),
              0);
}

TEST(Startup, TearDownOfAnOrphanedLibrary)
{
    // Without clean-up the open handles stay untouched; with it they are closed as by GCCloseLib.
    struct Case
    {
        SharedPointer<GenTLBranding> (*branding)();
        size_t closes;
    };
    const Case cases[] = {{&Branding, 0}, {&CleanupBrandingFactory, 1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(InChild(
                      [&]
                      {
                          {
                              // The initializer lives in an inner block so that its destructor,
                              // and with it the tear-down, has finished before the checks below
                              // run.
                              GenTLCoreInitializer initializer;
                              GenTLSrv* service = ConfigureGenTLCore({c.branding, &Library, &Client});
                              TL_HANDLE system = nullptr;
                              if (!service || service->GCInitLib() != 0 || service->TLOpen(&system) != 0)
                                  return 10;
                              // Discards anything logged during set-up, so the later count covers
                              // the tear-down alone.
                              Fake::CloseLog().clear();
                          }
                          // The client must be told exactly once, and before its destructor runs.
                          if (shutdownCalls != 1 || deletedBeforeAllPrepared)
                              return 11;
                          // The global service pointer must be cleared as well, or later calls
                          // would reach a destroyed service.
                          if (srv != nullptr)
                              return 12;
                          // One system was opened and nothing else, so clean-up logs one close and
                          // the plain branding none.
                          return Fake::CloseLog().size() == c.closes ? 0 : 13;
                      }),
                  0);
    }
}

TEST(Startup, SuppressedCleanupDestroysNothing)
{
    EXPECT_EQ(InChild(
                  []
                  {
                      {
                          GenTLCoreInitializer initializer;
                          ConfigureGenTLCore({&Branding, &Library, &Client});
                          // Has to be called before the block ends, because the initializer's
                          // destructor is where the tear-down would happen. A count of 0
                          // afterwards shows that the client was never told to prepare.
                          SuppressGenTLCoreCleanup();
                      }
                      return shutdownCalls == 0 ? 0 : 1;
                  }),
              0);
}
