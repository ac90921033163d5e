// The mosaic geometry every kernel relies on: the layout table, the reference layout and the
// kernel-image selection of the demodulation. Also the small checks and loops they share.
#pragma once

#include "pfa/polaranalysis.h"

#include <opencv2/core.hpp>

#include <exception>
#include <vector>

namespace pfa
{

// Cell positions: column parity + 2 * row parity.
enum CellPosition : int
{
    TL = 0,
    TR = 1,
    BL = 2,
    BR = 3
};

// Angle at each cell position (TL, TR, BL, BR), per pattern.
Polarization::Angle layoutAngle(PolarizationArray::Pattern pattern, CellPosition position);

// Position where Pattern00 holds reference angle k: 0 BR, 1 TR, 2 TL, 3 BL.
CellPosition referencePosition(int referenceAngle);

// Component that reference angle k delivers for a pattern.
Polarization::Angle componentForReference(PolarizationArray::Pattern pattern, int referenceAngle);

// Reference angle to compute for a wanted angle (the inverse of the above).
int referenceForAngle(PolarizationArray::Pattern pattern, Polarization::Angle angle);

// Kernel image number (1 to 4) to read at (column, row) for a DemodulationMap code.
int _getComponent(int column, int row, int code);

// Checks that throw cv::Exception before any table is read or any thread started.
void checkAngle(int angle);
void checkReferenceAngle(int referenceAngle);
void checkAlgorithm(int algorithm);
void checkPattern(int pattern);
void checkBayerLayout(int layout);
void checkRawType(const cv::Mat& raw);
// The interpolating methods need `minimum` rows and columns for a non-empty component.
void checkNeighbourhood(const cv::Mat& raw, int minimum, const char* method);

// Runs body(row) for every row of `out` on OpenCV's parallel loop. Like cv::Mat::forEach,
// it refuses an empty matrix; each call writes only its own row of `out`.
template <typename Body> void forEachRow(const cv::Mat& out, const Body& body)
{
    CV_Assert(!out.empty());
    cv::parallel_for_(cv::Range(0, out.rows),
                      [&](const cv::Range& rows)
                      {
                          for (int r = rows.start; r < rows.end; ++r)
                              body(r);
                      });
}

// Collects a worker's failure so that the calling thread can raise it after all joins.
class WorkerFailures
{
public:
    explicit WorkerFailures(size_t workers) : failures_(workers) {}
    template <typename F> auto guard(size_t worker, F f)
    {
        return [this, worker, f]()
        {
            try
            {
                f();
            }
            catch (...)
            {
                failures_[worker] = std::current_exception();
            }
        };
    }
    // Raises the first failure in the order the workers were started.
    void rethrowFirst() const
    {
        for (const auto& failure : failures_)
            if (failure)
                std::rethrow_exception(failure);
    }

private:
    std::vector<std::exception_ptr> failures_;
};

// One output row of a demodulation: even columns from `even`, odd columns from `odd`.
template <typename T> void selectAlternating(const T* even, const T* odd, T* dst, int cols);

// The selection step shared by the interpolating methods: out(i, j) = K_n(i, j) with n from
// _getComponent. Refuses kernel images whose size or type differs from the output's, so that
// nothing is read outside them.
void selectFromKernels(const cv::Mat& k1, const cv::Mat& k2, const cv::Mat& k3, const cv::Mat& k4, int code,
                       cv::Mat& out);

} // namespace pfa
