// Polarization analysis: turns polarizer-mosaic raw matrices into angle components, Stokes
// images, degree and angle of linear polarization and intensity. Knows no images or pixel
// formats; every failure is a cv::Exception.
#pragma once

#include <opencv2/core.hpp>

#include <exception>
#include <thread>
#include <utility>

// Owns one std::thread and joins it on destruction, so that no worker outlives the call
// that started it, even when that call leaves by an exception.
class joining_thread
{
public:
    joining_thread() noexcept = default;
    explicit joining_thread(std::thread t) noexcept : thread_(std::move(t)) {}
    template <typename F, typename... Args>
    explicit joining_thread(F&& f, Args&&... args) : thread_(std::forward<F>(f), std::forward<Args>(args)...)
    {
    }
    joining_thread(joining_thread&&) noexcept = default;
    joining_thread& operator=(joining_thread&& other) noexcept
    {
        joinIfRunning();
        thread_ = std::move(other.thread_);
        return *this;
    }
    joining_thread(const joining_thread&) = delete;
    joining_thread& operator=(const joining_thread&) = delete;
    ~joining_thread()
    {
        joinIfRunning();
        if (thread_.joinable())
            std::terminate();
    }
    void join() { thread_.join(); }
    bool joinable() const noexcept { return thread_.joinable(); }

private:
    void joinIfRunning() noexcept
    {
        if (thread_.joinable())
        {
            try
            {
                thread_.join();
            }
            catch (...)
            {
                // still joinable: the destructor ends the process rather than leave a
                // thread running over released matrices
            }
        }
    }
    std::thread thread_;
};

namespace pfa
{

namespace Polarization
{
enum Angle : int
{
    Angle0 = 0,
    Angle45 = 1,
    Angle90 = 2,
    Angle135 = 3
};
}

namespace Demosaicing
{
enum Algorithm : int
{
    None = 0,
    NearestNeighbour = 1,
    Bilinear = 2,
    WeightedBilinear = 3
};
}

namespace PolarizationArray
{
enum Pattern : int
{
    Pattern00 = 0,
    Pattern01 = 1,
    Pattern10 = 2,
    Pattern11 = 3
};
}

namespace BayerArray
{
enum Pattern : int
{
    RG = 0,
    BG = 1,
    GB = 2,
    GR = 3
};
}

// Components at 0, 45, 90 and 135 degrees.
struct PolarizationComponents
{
    cv::Mat i0;
    cv::Mat i45;
    cv::Mat i90;
    cv::Mat i135;
};

// Selects a component by angle; the angle must already be checked.
cv::Mat& componentOf(PolarizationComponents& components, Polarization::Angle angle);

// Linear Stokes images, always CV_32F.
struct StokesVector
{
    cv::Mat s0;
    cv::Mat s1;
    cv::Mat s2;

    static void computeS0(const PolarizationComponents& components, cv::Mat& out);
    static void computeS1(const PolarizationComponents& components, cv::Mat& out);
    static void computeS2(const PolarizationComponents& components, cv::Mat& out);
};

// Kernel image (1 to 4) read by the demodulation, indexed by reference angle.
struct DemodulationMap
{
    int codes[4];
    int operator[](int referenceAngle) const;
};

namespace mono
{
void demosaic(const cv::Mat& raw, Demosaicing::Algorithm algorithm, PolarizationArray::Pattern pattern,
              PolarizationComponents& out);
void extractComponent(const cv::Mat& raw, Polarization::Angle angle, Demosaicing::Algorithm algorithm,
                      PolarizationArray::Pattern pattern, cv::Mat& out);
// Quadrants image: the four mosaic sub-images side by side. Odd sizes are refused.
void computeBlockMatrix(const cv::Mat& raw, cv::Mat& out);
// Size and element type of each component demosaic makes from a raw matrix of this size and
// type, so that a caller can hand in outputs the work fills in place. An empty size where
// demosaic would refuse the raw matrix or the algorithm.
void componentGeometry(cv::Size raw, int rawType, Demosaicing::Algorithm algorithm, cv::Size& size, int& type);
} // namespace mono

namespace color
{
// Size and element type of each of the twelve components demosaic makes from a raw matrix of
// this size and type (the colour planes cover the even part of the frame); empty as for mono.
void componentGeometry(cv::Size raw, int rawType, Demosaicing::Algorithm algorithm, cv::Size& size, int& type);
// Channel 0 (red) into first, 1 (green) into second, 2 (blue) into third.
void demosaic(const cv::Mat& raw, Demosaicing::Algorithm algorithm, BayerArray::Pattern layout,
              PolarizationArray::Pattern pattern, PolarizationComponents& first,
              PolarizationComponents& second, PolarizationComponents& third);
} // namespace color

// S0, S1 and S2 in one pass over the components, rows shared out on OpenCV's parallel loop.
void computeStokesVector(const PolarizationComponents& components, StokesVector& stokes);

// Computes, in this order, each product whose output is not null. Where S0 is 0 the DoLP is
// stored as 0. A divisor of 0 is refused when the intensity is asked for.
void computeLinearPolarizationMatrices(const StokesVector& stokes, int divisor, cv::Mat* dolp, cv::Mat* aolp,
                                       cv::Mat* intensity);
void computeAoLP(const StokesVector& stokes, cv::Mat& out);
void computeLuminance(const StokesVector& stokes, int divisor, cv::Mat& out);

// Element-wise atan2(y, x) with OpenCV's fast arctangent, in degrees [0, 360) or radians.
void fast_atan2(cv::InputArray y, cv::InputArray x, cv::OutputArray out, bool inDegrees);

} // namespace pfa
