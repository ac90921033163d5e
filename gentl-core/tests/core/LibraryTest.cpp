// The library object on its own: initialisation failures and the single-instance lock.
#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "GenTLLibrary.h"
#include "GenTLServiceSeams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

using namespace GenTLCore;

namespace
{

// Drives GenTLLibrary through initialisation, handle opening and shutdown over a transport whose
// outcome the tests choose. ConfigurableLibrary supplies the hooks: the set-up and clean-up hooks
// return stored flags, and CreateSystem uses this enum to return a system, return an empty pointer
// or throw. A library must be initialised before it opens handles, and Uninitialize is an error on
// one that never got that far. The last test also replaces the global branding and lock directory,
// and puts both back at its end.
enum class SystemCreation
{
    Works,
    Empty,
    OutOfMemory,
    Throws
};

// The operations return 0 without touching their output arguments, so a test must not read a
// result from those.
class MinimalSystem : public GenTLHandle, public SystemOps
{
public:
    std::string GetID() const override { return "system"; }
    int32_t GetSystemInfo(int32_t, int32_t*, void*, size_t*) const override { return 0; }
    int32_t GetNumInterfaces(uint32_t*) const override { return 0; }
    int32_t GetInterfaceID(uint32_t, char*, size_t*) const override { return 0; }
    int32_t GetInterfaceInfo(const char*, int32_t, int32_t*, void*, size_t*) const override { return 0; }
    int32_t UpdateInterfaceList(bool*, uint64_t) override { return 0; }
    int32_t GetInterfaceToOpen(const char*, SharedPointer<GenTLHandle>&) override { return 0; }
};

// The defaults describe a library that starts and stops without error. The hooks read these fields
// when they are called, so a test sets them before Initialize or Uninitialize.
class ConfigurableLibrary : public GenTLLibrary
{
public:
    bool initOk = true;
    bool uninitOk = true;
    bool singleInstance = false;
    SystemCreation creation = SystemCreation::Works;
    int uninitCalls = 0;

    bool SingleProducerInstanceEnforced() const override { return singleInstance; }
    bool TLSpecificInit() override { return initOk; }
    bool TLSpecificUninit() override
    {
        ++uninitCalls;
        return uninitOk;
    }
    void LogHostTLOverview() override {}
    SharedPointer<GenTLHandle> CreateSystem() override
    {
        switch (creation)
        {
        case SystemCreation::Empty:
            return SharedPointer<GenTLHandle>();
        case SystemCreation::OutOfMemory:
            throw std::bad_alloc();
        case SystemCreation::Throws:
            throw std::runtime_error("broken transport");
        default:
            return SharedPointer<GenTLHandle>(new MinimalSystem());
        }
    }
};

std::string LastText()
{
    ErrorInfo info;
    GetTLErrorInfo(info);
    return info.error_text;
}

class LockBranding : public DefaultBranding
{
public:
    std::string SingleInstLockName() const override { return "kelva-test.lock"; }
};

} // namespace

TEST(Library, InitialisationFailures)
{
    struct Case
    {
        const char* what;
        bool initOk;
        SystemCreation creation;
        int32_t expected;
        const char* message; // null: no message recorded
        int uninitCalls;
    };
    // The last column shows how far the start got. When TLSpecificInit itself fails there is
    // nothing to undo, so the clean-up count is 0. A failure in CreateSystem comes after a
    // successful set-up, which must then be undone exactly once.
    const Case cases[] = {
        {"transport set-up fails", false, SystemCreation::Works, GC_ERR_ERROR,
         "InitLib: Initialization of TL-specific library infrastructure failed.", 0},
        {"no system module", true, SystemCreation::Empty, GC_ERR_OUT_OF_MEMORY, nullptr, 1},
        {"out of memory building the system", true, SystemCreation::OutOfMemory, GC_ERR_OUT_OF_MEMORY,
         nullptr, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConfigurableLibrary library;
        library.initOk = c.initOk;
        library.creation = c.creation;
        // A record left from before: if Initialize did not reset the records, the cases without a
        // message would still read "marker" and not "No Error".
        SetTLErrorInfo(GC_ERR_IO, "marker");
        EXPECT_EQ(library.Initialize(), c.expected);
        EXPECT_EQ(LastText(), c.message ? c.message : "No Error") << "records were reset before the set-up";
        EXPECT_EQ(library.uninitCalls, c.uninitCalls);
        EXPECT_FALSE(library.IsInitialized());
    }

    ConfigurableLibrary throwing;
    throwing.creation = SystemCreation::Throws;
    // Running out of memory becomes an error code, but this exception passes through Initialize to
    // the caller.
    EXPECT_THROW(throwing.Initialize(), std::runtime_error);
    EXPECT_FALSE(throwing.IsInitialized());
    // The pool lock was released on the way out.
    EXPECT_EQ(throwing.Uninitialize(), GC_ERR_NOT_INITIALIZED);
}

TEST(Library, FailedTransportCleanUpStillUninitialises)
{
    ConfigurableLibrary library;
    library.uninitOk = false;
    ASSERT_EQ(library.Initialize(), GC_ERR_SUCCESS);
    // The failed clean-up is reported, but it must not keep the library in the initialised state.
    EXPECT_EQ(library.Uninitialize(), GC_ERR_ERROR);
    EXPECT_EQ(LastText(), "CloseLib: Uninitialization of TL-specific library infrastructure failed.");
    EXPECT_FALSE(library.IsInitialized());
}

TEST(Library, OpenConsumerHandleChecks)
{
    ConfigurableLibrary library;
    void* handle = nullptr;
    SharedPointer<GenTLHandle> object(new MinimalSystem());
    // Object and output pointer are both valid here, so the refusal comes from the state of the
    // library alone.
    EXPECT_EQ(library.OpenConsumerHandle(object, nullptr, &handle), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(LastText(),
              "Open/Register: attempt to use an open handle operation with uninitialized library.");
    ASSERT_EQ(library.Initialize(), GC_ERR_SUCCESS);
    EXPECT_EQ(library.OpenConsumerHandle(object, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastText(), "Open/Register: invalid output handle pointer.");
    EXPECT_EQ(library.OpenConsumerHandle(SharedPointer<GenTLHandle>(), nullptr, &handle), GC_ERR_ERROR);
    EXPECT_EQ(LastText(), "Open/Register: internal failure when looking up the opened object instance.");
    EXPECT_EQ(library.OpenConsumerHandle(object, nullptr, &handle), GC_ERR_SUCCESS);
    // The handle given to the consumer is the address of the object itself.
    EXPECT_EQ(handle, static_cast<void*>(object.Get()));
    EXPECT_TRUE(object->IsOpen());
    EXPECT_EQ(library.Uninitialize(), GC_ERR_SUCCESS);
}

TEST(Library, SingleInstanceIsEnforcedAcrossProcesses)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kelva-lib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string saved = SystemWideLock::Directory();
    SystemWideLock::Directory() = std::string(pattern) + "/";
    // Directory and lock name must be in place before Initialize, which takes the lock.
    InitBranding()->StartupConfigure(SharedPointer<GenTLBranding>(new LockBranding()));

    ConfigurableLibrary library;
    library.singleInstance = true;
    ASSERT_EQ(library.Initialize(), GC_ERR_SUCCESS);
    auto otherProcessInitialises = []
    {
        // The lock works between processes, so the rival runs in a child. The child inherits the
        // branding and the directory and therefore competes for the same lock file.
        pid_t child = fork();
        if (child == 0)
        {
            ConfigurableLibrary other;
            other.singleInstance = true;
            int32_t result = other.Initialize();
            bool messageOk = LastText() == "InitLib: the library is already in use in another process.";
            // The exit code carries the result: 0 for initialised, 1 for refused as in use with
            // the right text, 2 for everything else. _exit skips the exit handlers that the child
            // copied from the test program.
            _exit(result == GC_ERR_SUCCESS ? 0 : (result == GC_ERR_RESOURCE_IN_USE && messageOk ? 1 : 2));
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal gives -1, which matches neither expectation.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(otherProcessInitialises(), 1);
    ASSERT_EQ(library.Uninitialize(), GC_ERR_SUCCESS);
    // The same attempt succeeds once Uninitialize has given up the lock, so the first refusal came
    // from the lock and not from the child's set-up.
    EXPECT_EQ(otherProcessInitialises(), 0);

    InitBranding()->StartupConfigure(SharedPointer<GenTLBranding>());
    SystemWideLock::Directory() = saved;
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}
