// The service registry, in a process where the imaging services were never registered.
#include "ConversionFactory.h"
#include "FImage.h"
#include "ServiceLocator.h"

#include <GCBase/GCException.h>
#include <gtest/gtest.h>

using namespace Kelva;

namespace
{
// Exercises the shared registry with two small shapes behind one interface: resolving fails before
// registration, then returns the registered object, and a second registration is refused. The last
// test asks for a conversion whose lookup nobody registered and expects the same registry error.
struct IShape
{
    virtual ~IShape() = default;
    virtual int Sides() const = 0;
};
struct Square : IShape
{
    int Sides() const override { return 4; }
};
struct Triangle : IShape
{
    int Sides() const override { return 3; }
};

template <typename F> std::string RuntimeMessage(F&& f)
{
    try
    {
        f();
    }
    catch (const GenICam::RuntimeException& e)
    {
        return e.GetDescription();
    }
    return "no RuntimeException";
}
} // namespace

TEST(ServiceLocator, RegistersOnceUnderTheInterfaceType)
{
    // The registry hands back this very object, not a copy, so it must outlive the test; a local
    // would leave a dangling reference behind.
    static Square square;
    static Triangle triangle;
    FreeServiceLocator& registry = FreeServiceLocator::Get();
    EXPECT_EQ(&registry, &FreeServiceLocator::Get());
    EXPECT_EQ(RuntimeMessage([&] { registry.Resolve<IShape>(); }), "Internal type error. Wrong type resolved.");

    registry.Register<IShape>(square);
    EXPECT_EQ(&registry.Resolve<IShape>(), &square);
    EXPECT_EQ(RuntimeMessage([&] { registry.Register<IShape>(triangle); }),
              "Internal type error. Type already registered.");
    EXPECT_EQ(registry.Resolve<IShape>().Sides(), 4); // the first stays

    // The implementation type is another key.
    EXPECT_EQ(RuntimeMessage([&] { registry.Resolve<Square>(); }), "Internal type error. Wrong type resolved.");
}

TEST(ServiceLocator, ConvertWithoutTheLookupRaisesTheRegistryError)
{
    // Two 12-bit pixels fill exactly three bytes.
    std::vector<uint8_t> packed{0xBC, 0x3A, 0x12};
    FImage image(packed.data(), 2, 1, PfncFormat::Mono12p);
    // The `delete` only matters when Convert returns an image instead of throwing.
    EXPECT_EQ(RuntimeMessage([&] { delete image.Convert(PfncFormat::Mono12); }),
              "Internal type error. Wrong type resolved.");
}
