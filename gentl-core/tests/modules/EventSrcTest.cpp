/*
 * Checks how an event source decides which event types it offers and how it hands out and fires
 * the events behind them. A Source subclass replaces the engine hooks with settings and logs the
 * register and unregister calls. Each test sets those fields first, since AddSharedEvents asks the
 * custom configuration hooks, and then looks events up by type. An event must still be opened
 * before firing reaches it. Return codes are compared together with the last error text.
 */
#include "ModuleTestSupport.h"

#include "GenTL.h"
#include "GenTLEventSrc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace GenTLCore;
using ModuleTest::LastErrorText;

namespace
{

// An event source with the module's hooks recorded and switchable.
class Source : public GenTLEventSrc
{
public:
    SimpleLock& GetInstLock() override { return lock; }
    int32_t DoRegisterEvent(int type) override
    {
        // Logged before the failure switch is looked at, so a refused registration shows up in
        // calls as well.
        calls.push_back("register " + std::to_string(type));
        // The hook sets the error text itself, and the test later expects to read exactly this
        // text after the lookup fails.
        if (register_code != 0)
            SetTLErrorInfo(register_code, "engine refused");
        return register_code;
    }
    bool DoUnregisterEvent(int type) override
    {
        calls.push_back("unregister " + std::to_string(type));
        return unregister_ok;
    }
    bool GetCustomModuleEventConfig(size_t& maxEventSize) override
    {
        // The size is written even when custom_module is false; the return value tells the caller
        // whether a custom event exists.
        maxEventSize = custom_module_size;
        return custom_module;
    }
    bool GetCustomErrorEventConfig() override { return custom_error; }

    SimpleLock lock;
    std::vector<std::string> calls;
    int32_t register_code = 0;
    bool unregister_ok = true;
    bool custom_module = false;
    size_t custom_module_size = 0;
    bool custom_error = false;
};

// Reads the largest record size an event reports, and records a test failure if the query does not
// return 0.
uint64_t SizeMax(const SharedPointer<GenTLEvent>& event)
{
    int32_t type = 0;
    size_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(0, event->GetEventInfo(EVENT_SIZE_MAX, &type, &value, &size));
    return value;
}

} // namespace

TEST(EventSourceTest, RegistrationOfSupportedAndUnsupportedTypes)
{
    Source source;
    source.AddSharedEvents(true, false, 0);
    source.FinalizeEventSrc();
    EXPECT_TRUE(source.IsEventSrcFinalized());

    SharedPointer<GenTLEvent> event;
    // Type 99 has no event object, so both lookups fail with -1003 before a hook runs; the empty
    // call log below confirms that.
    EXPECT_EQ(-1003, source.GetEventToRegister(99, event));
    EXPECT_EQ("RegisterEvent: requested event type not implemented for given module.", LastErrorText());
    EXPECT_EQ(-1003, source.GetEventToUnregister(99, event));
    EXPECT_EQ("UnregisterEvent: requested event type not implemented for given module.", LastErrorText());
    EXPECT_EQ(-1003, source.GetEventToRegister(EVENT_MODULE, event)) << "only the error event was made";
    EXPECT_TRUE(source.calls.empty());
    EXPECT_FALSE(static_cast<bool>(event));

    ASSERT_EQ(0, source.GetEventToRegister(EVENT_ERROR, event));
    ASSERT_TRUE(static_cast<bool>(event));
    EXPECT_EQ(EVENT_ERROR, event->GetEventType());
    SharedPointer<GenTLEvent> again;
    ASSERT_EQ(0, source.GetEventToRegister(EVENT_ERROR, again));
    EXPECT_EQ(event.Get(), again.Get()) << "one event object per type";

    // The event exists but the hook refuses: the hook's own code is passed through and the output
    // pointer stays empty.
    source.register_code = -1010;
    SharedPointer<GenTLEvent> refused;
    EXPECT_EQ(-1010, source.GetEventToRegister(EVENT_ERROR, refused));
    EXPECT_FALSE(static_cast<bool>(refused));
    EXPECT_EQ("engine refused", LastErrorText());

    source.unregister_ok = false;
    SharedPointer<GenTLEvent> unregistered;
    EXPECT_EQ(-1001, source.GetEventToUnregister(EVENT_ERROR, unregistered));
    EXPECT_EQ("UnregisterEvent: the event type specific cleanup failed.", LastErrorText());
    EXPECT_EQ(event.Get(), unregistered.Get()) << "the event is handed out even when clean-up fails";

    // Earlier calls are dropped so that the log shows just the rollback. After a failed
    // registration the source runs the unregister hook for that type, and EVENT_ERROR prints as 0.
    source.calls.clear();
    source.OnEventRegisterFailure(EVENT_ERROR);
    EXPECT_EQ(std::vector<std::string>{"unregister 0"}, source.calls);
}

TEST(EventSourceTest, SharedEventsAndFiring)
{
    struct Case
    {
        const char* name;
        bool errorEvent, moduleEvent;
        size_t maxModule;
        bool customError, customModule;
        size_t customSize;
        bool hasError, hasModule;
        uint64_t moduleSizeMax;
    };
    // The module size is 8 bytes of prefix and ID plus the larger of the two data sizes: 4 gives
    // 12, a custom 8 gives 16, and a custom 32 beats the module's 4 to give 40. A custom setting
    // is enough to create an event that the module did not ask for.
    const Case cases[] = {
        {"system module", true, true, 4, false, false, 0, true, true, 12},
        {"interface module", true, false, 0, false, false, 0, true, false, 0},
        {"custom module event only", false, false, 100, false, true, 8, false, true, 16},
        {"module asks less than custom", true, true, 4, false, true, 32, true, true, 40},
        {"custom error event", false, false, 0, true, false, 0, true, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source source;
        source.custom_error = c.customError;
        source.custom_module = c.customModule;
        source.custom_module_size = c.customSize;
        source.AddSharedEvents(c.errorEvent, c.moduleEvent, c.maxModule);
        source.FinalizeEventSrc();

        SharedPointer<GenTLEvent> error, module;
        EXPECT_EQ(c.hasError ? 0 : -1003, source.GetEventToRegister(EVENT_ERROR, error));
        EXPECT_EQ(c.hasModule ? 0 : -1003, source.GetEventToRegister(EVENT_MODULE, module));
        if (c.hasModule)
        {
            EXPECT_EQ(c.moduleSizeMax, SizeMax(module));
        }

        // Firing reaches only registered (open) events; without the event it is a quiet no-op.
        if (error)
        {
            ASSERT_EQ(0, error->Open());
        }
        if (module)
        {
            ASSERT_EQ(0, module->Open());
        }
        EXPECT_EQ(c.hasError ? 1 : 0, source.FireErrorEvent("This is a test event"));
        const uint32_t five = 5;
        // The four data bytes fit the smallest maximum in the table, which is 4, so a refusal can
        // only come from a missing event.
        EXPECT_EQ(c.hasModule ? 1 : 0, source.FireModuleEvent(0x11111101, &five, sizeof five));
        if (error)
        {
            char text[64] = {};
            size_t size = sizeof text;
            ASSERT_EQ(0, error->GetData(text, &size, 0));
            EXPECT_EQ(std::string("This is a test event"), text);
        }
        if (module)
        {
            uint8_t record[16] = {};
            size_t size = sizeof record;
            ASSERT_EQ(0, module->GetData(record, &size, 0));
            // The record is as long as its content, 4 prefix + 4 ID + 4 data bytes, even where the
            // maximum is 16 or 40.
            EXPECT_EQ(12u, size);
            // ID and data follow the prefix in little-endian order, so 0x11111101 is stored as 01
            // 11 11 11.
            EXPECT_EQ((std::vector<uint8_t>{0x01, 0x11, 0x11, 0x11, 5, 0, 0, 0}),
                      std::vector<uint8_t>(record + 4, record + 12));
        }
    }
}

// Adding a second event of the same type leaves the first in place, so pointers already handed out
// keep matching the source's own event.
TEST(EventSourceTest, FirstEventOfATypeStays)
{
    Source source;
    SharedPointer<GenTLEvent> first(new GenTLModuleEvent(4));
    SharedPointer<GenTLEvent> second(new GenTLModuleEvent(8));
    source.AddSupportedEvent(first);
    source.AddSupportedEvent(second);
    SharedPointer<GenTLEvent> event;
    ASSERT_EQ(0, source.GetEventToRegister(EVENT_MODULE, event));
    EXPECT_EQ(first.Get(), event.Get());
    EXPECT_EQ(0, source.FireModuleEvent(1, nullptr, 0)) << "no shared module event was made";
}
