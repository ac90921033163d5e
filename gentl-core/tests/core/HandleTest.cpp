// The shared pointer's counting and conversion, and the handle flags.
#include "GenTLHandle.h"

#include <gtest/gtest.h>

using namespace GenTLCore;

namespace
{
// Checks the reference count of SharedPointer and the open and dead flags of GenTLHandle.
// Destruction is seen through one global counter that the Base destructor raises, so each
// SharedPointer test sets it to 0 first. The handle tests drive a TestHandle whose open and close
// hooks return the result the test stored in it, and they read the flags back between calls.
int destroyed = 0;

struct Base
{
    virtual ~Base() { ++destroyed; }
};
struct Derived : Base
{
};
struct Unrelated
{
    virtual ~Unrelated() = default;
};

class TestHandle : public GenTLHandle
{
public:
    int32_t openResult = 0;
    int32_t closeResult = 0;
    int postConstructs = 0;
    std::string GetID() const override { return "test"; }

protected:
    int32_t DoOpen() override { return openResult; }
    int32_t DoClose() override { return closeResult; }
    void DoPostConstruct() override { ++postConstructs; }
};
} // namespace

TEST(SharedPointer, CountsAndDeletesOnce)
{
    destroyed = 0;
    SharedPointer<Base> empty;
    EXPECT_FALSE(empty);
    // An empty pointer owns a count as well, so it reports 1 and not 0.
    EXPECT_EQ(empty.UseCount(), 1u);
    {
        SharedPointer<Base> first(new Derived());
        SharedPointer<Base> second(first);
        SharedPointer<Base> third;
        third = second;
        third = third; // self-assignment is harmless
        // first, second and third share one object, hence 3. The end of the block drops all three,
        // yet the destructor may run just once.
        EXPECT_EQ(first.UseCount(), 3u);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedPointer, DynamicConversion)
{
    destroyed = 0;
    SharedPointer<Base> base(new Derived());
    SharedPointer<Derived> derived = DynamicPointerCast<Derived>(base);
    ASSERT_TRUE(derived);
    EXPECT_EQ(base.UseCount(), 2u);
    SharedPointer<Unrelated> unrelated = DynamicPointerCast<Unrelated>(base);
    EXPECT_FALSE(unrelated);
    EXPECT_EQ(unrelated.UseCount(), 1u) << "an empty pointer with a count of its own";
    EXPECT_EQ(base.UseCount(), 2u) << "the source's count is unchanged";
    SharedPointer<Base> none;
    EXPECT_FALSE(DynamicPointerCast<Derived>(none));
    EXPECT_EQ(destroyed, 0);
}

TEST(GenTLHandle, OpenCloseAndPostConstruct)
{
    TestHandle handle;
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_FALSE(handle.IsDead());
    handle.openResult = GC_ERR_ACCESS_DENIED;
    EXPECT_EQ(handle.Open(), GC_ERR_ACCESS_DENIED);
    // A failed DoOpen must leave the handle closed, so that the caller can try Open again on the
    // same object.
    EXPECT_FALSE(handle.IsOpen());
    handle.openResult = 0;
    EXPECT_EQ(handle.Open(), 0);
    EXPECT_TRUE(handle.IsOpen());
    handle.closeResult = GC_ERR_IO;
    EXPECT_EQ(handle.Close(), GC_ERR_IO);
    EXPECT_FALSE(handle.IsOpen()) << "closed even when the hook fails";
    handle.PostConstruct();
    handle.PostConstruct();
    // The second PostConstruct must not reach the hook again.
    EXPECT_EQ(handle.postConstructs, 1);
}

TEST(GenTLHandle, ReincarnationTable)
{
    struct Case
    {
        bool open;
        bool reincarnateWhileOpen;
        bool deadAfterReincarnate;
        bool deadAfterClose;
    };
    // Dead and open: reincarnation waits for the close. Dead and closed: back at once.
    const Case cases[] = {{true, true, true, false}, {false, true, false, false}, {true, false, true, true}};
    // In the third row nobody calls Reincarnate, so the close alone must not bring the handle
    // back: it is still dead afterwards.
    for (const auto& c : cases)
    {
        TestHandle handle;
        if (c.open)
            handle.Open();
        handle.MarkDead();
        EXPECT_TRUE(handle.IsDead());
        if (c.reincarnateWhileOpen)
            handle.Reincarnate();
        EXPECT_EQ(handle.IsDead(), c.deadAfterReincarnate);
        handle.Close();
        EXPECT_EQ(handle.IsDead(), c.deadAfterClose);
    }
}
