// Functions that return several images give all or nothing: when making a later image fails,
// the images already made are disposed. Result images are counted live through the allocation
// of their pixel storage, and the Nth such allocation is made to fail.
#include "FImage.h"
#include "ImagingTestSupport.h"
#include "Polarization.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

namespace
{
// Allocations of exactly g_size bytes are the result images' pixel storage.
std::mutex g_mutex;
// Zero turns both the counting and the failing off.
size_t g_size = 0;
int g_failAt = 0; // 1-based index of the allocation to refuse; 0 never
int g_seen = 0;
// A fixed array is used because a growing container would allocate, re-entering Allocate while the
// mutex is held. The tests keep at most 12 images live, well within 64 slots.
std::array<void*, 64> g_live{};

// Only requests of the armed size advance the counter, thanks to the short-circuit. The counter is
// at least 1 when compared, so a g_failAt of 0 never matches.
void* Allocate(size_t size)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_size != 0 && size == g_size && ++g_seen == g_failAt)
            throw std::bad_alloc();
    }
    // A request for zero bytes must still yield a non-null pointer, hence one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_size != 0 && size == g_size)
        for (void*& slot : g_live)
            if (slot == nullptr)
            {
                slot = p;
                break;
            }
    return p;
}

// The lookup goes by address, not size, so a tracked block is found even after Arm has chosen
// another size. The slot is cleared before the memory is freed; otherwise another thread could
// receive the same address, record it, and have its entry wiped.
void Release(void* p) noexcept
{
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (void*& slot : g_live)
            if (slot == p)
                slot = nullptr;
    }
    std::free(p);
}

int Live()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (void* slot : g_live)
        n += slot != nullptr;
    return n;
}

// The live table is left alone, so an image that survived an earlier step still counts after
// re-arming.
void Arm(size_t size, int failAt)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_size = size;
    g_failAt = failAt;
    g_seen = 0;
}
} // namespace

// These replace the global operators for the whole program. All the forms of delete lead to
// Release, so memory from malloc goes back through free.
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

using namespace Kelva;
using namespace imaging_test;

namespace
{
class Disposal : public ::testing::Test
{
protected:
    // Disarming here keeps a test that ended early from making allocations fail in the next one.
    void TearDown() override { Arm(0, 0); }

    static ImagePtr Raw(int rows, int cols, PfncFormat format)
    {
        cv::Mat raw(rows, cols, CV_8UC1);
        cv::randu(raw, 0, 256);
        // CreateImage copies the pixels, so the local matrix may go out of scope.
        return ImagePtr(CreateImage(raw.data, static_cast<size_t>(cols), static_cast<size_t>(rows), format));
    }
};
} // namespace

TEST_F(Disposal, ExtractAllPolarComponents)
{
    ImagePtr raw = Raw(46, 74, PfncFormat::Polarized00Mono8); // components 37 x 23 bytes
    // These 851 bytes differ from the 46 * 74 = 3404 of the raw image, and the raw image is made
    // before arming anyway.
    const size_t componentBytes = 37 * 23;

    // The counter sees the four results.
    Arm(componentBytes, 0);
    PolarComponents all = ExtractAllPolarComponents(raw.get(), PolarDemosaicingAlgorithm::None);
    EXPECT_EQ(Live(), 4);
    for (IImage* image : {all.P0, all.P45, all.P90, all.P135})
        image->Dispose();
    EXPECT_EQ(Live(), 0);

    // A failure at allocation 3, for example, means two finished images must be disposed while the
    // exception leaves the function.
    for (int failAt = 1; failAt <= 4; ++failAt)
    {
        SCOPED_TRACE(failAt);
        Arm(componentBytes, failAt);
        EXPECT_THROW(ExtractAllPolarComponents(raw.get(), PolarDemosaicingAlgorithm::None), std::bad_alloc);
        EXPECT_EQ(Live(), 0);
    }
}

TEST_F(Disposal, ExtractAllPolarComponentsColor)
{
    ImagePtr raw = Raw(52, 76, PfncFormat::Polarized00BayerRG8); // components 38 x 26 bytes
    const size_t componentBytes = 38 * 26;

    Arm(componentBytes, 0);
    PolarComponentsColor all = ExtractAllPolarComponentsColor(raw.get(), PolarDemosaicingAlgorithm::None);
    // Three colours with four angles each make 12 images.
    EXPECT_EQ(Live(), 12);
    for (const PolarComponents* c : {&all.RedComponents, &all.GreenComponents, &all.BlueComponents})
        for (IImage* image : {c->P0, c->P45, c->P90, c->P135})
            image->Dispose();
    EXPECT_EQ(Live(), 0);

    // Counted in fours, 1, 5 and 9 begin a group and 4 and 12 end one. At 12, eleven finished
    // images have to be disposed.
    for (int failAt : {1, 4, 5, 9, 12})
    {
        SCOPED_TRACE(failAt);
        Arm(componentBytes, failAt);
        EXPECT_THROW(ExtractAllPolarComponentsColor(raw.get(), PolarDemosaicingAlgorithm::None), std::bad_alloc);
        EXPECT_EQ(Live(), 0);
    }
}

TEST_F(Disposal, ComputeAllStokes)
{
    ImagePtr c0 = Raw(23, 37, PfncFormat::Mono8), c1 = Raw(23, 37, PfncFormat::Mono8),
             c2 = Raw(23, 37, PfncFormat::Mono8), c3 = Raw(23, 37, PfncFormat::Mono8);
    // The struct only borrows the inputs; the ImagePtr variables above keep them alive through all
    // the calls.
    const PolarComponents components{c0.get(), c1.get(), c2.get(), c3.get()};
    // A result takes four bytes per pixel, 3404 in all, so the 851-byte inputs are not mistaken
    // for results.
    const size_t stokesBytes = 37 * 23 * 4;

    Arm(stokesBytes, 0);
    StokesVectors stokes = ComputeAllStokes(components);
    EXPECT_EQ(Live(), 3);
    for (IImage* image : {stokes.S0, stokes.S1, stokes.S2})
        image->Dispose();
    EXPECT_EQ(Live(), 0);

    for (int failAt = 1; failAt <= 3; ++failAt)
    {
        SCOPED_TRACE(failAt);
        Arm(stokesBytes, failAt);
        EXPECT_THROW(ComputeAllStokes(components), std::bad_alloc);
        EXPECT_EQ(Live(), 0);
    }
}
