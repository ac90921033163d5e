/*
 * Runs the demosaicing for mono and colour mosaics, with an output guard between the work and the
 * caller's matrices. The mono path hands raw directly to _computeComponents. The colour path
 * splits raw by polarizer cell, which makes each sub-image a Bayer mosaic of its own, converts
 * each to RGB and puts the pixels back at their cells in three planes. Each plane then has the
 * polarizer layout of raw and goes through _computeComponents like a mono matrix.
 */
#include "pfa/demosaicing.h"

#include "pfa/demodulation.h"
#include "pfa/demosaic_impl.h"
#include "pfa/none.h"

#include "outputguard.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace pfa
{

namespace mono
{
void demosaic(const cv::Mat& raw, Demosaicing::Algorithm algorithm, PolarizationArray::Pattern pattern,
              PolarizationComponents& out)
{
    detail::OutputGuard guard({&raw}, {&out.i0, &out.i45, &out.i90, &out.i135});
    // The work is done on copies of the matrix headers, which _computeComponents may reallocate,
    // so they are put back into the guard before finish. If the work throws, finish is not
    // reached.
    PolarizationComponents work{guard[0], guard[1], guard[2], guard[3]};
    _computeComponents(raw, algorithm, pattern, work);
    guard[0] = work.i0, guard[1] = work.i45, guard[2] = work.i90, guard[3] = work.i135;
    guard.finish();
}
} // namespace mono

namespace color
{

namespace
{
// Writes pixel (i, j) of a sub-image to (2i + dr, 2j + dc), one channel per plane; with dr = dc =
// 1, pixel (3, 5) lands at (7, 11). The four calls in upSample cover even and odd rows and
// columns, so no plane sample stays unset.
template <typename T> void scatter(const cv::Mat& sub, int dr, int dc, cv::Mat& m0, cv::Mat& m1, cv::Mat& m2)
{
    using Pixel = cv::Vec<T, 3>;
    forEachRow(sub,
               [&](int i)
               {
                   const Pixel* src = sub.ptr<Pixel>(i);
                   T* d0 = m0.ptr<T>(2 * i + dr) + dc;
                   T* d1 = m1.ptr<T>(2 * i + dr) + dc;
                   T* d2 = m2.ptr<T>(2 * i + dr) + dc;
                   const int cols = sub.cols;
                   for (int j = 0; j < cols; ++j)
                   {
                       d0[2 * j] = src[j][0];
                       d1[2 * j] = src[j][1];
                       d2[2 * j] = src[j][2];
                   }
               });
}
} // namespace

int bayerConversionCode(BayerArray::Pattern layout)
{
    checkBayerLayout(layout);
    // OpenCV names a Bayer layout by the second and third pixels of the second row, so a mosaic
    // that begins R G over G B is its BayerBG; hence the swapped names. The RGB variants put red
    // in channel 0.
    static const int codes[4] = {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerRG2RGB, cv::COLOR_BayerGR2RGB,
                                 cv::COLOR_BayerGB2RGB};
    return codes[layout];
}

void extractMonoPfaMatrices(const cv::Mat& raw, cv::Mat& tl, cv::Mat& tr, cv::Mat& bl, cv::Mat& br)
{
    None::demodulate(raw, 0, tl, tr);
    None::demodulate(raw, 1, bl, br);
}

void _cvtColor(const cv::Mat& source, int code, cv::Mat& out)
{
    cv::cvtColor(source, out, code, 3);
}

void applyDebayering(const cv::Mat& tl, const cv::Mat& tr, const cv::Mat& bl, const cv::Mat& br,
                     BayerArray::Pattern layout, cv::Mat& dtl, cv::Mat& dtr, cv::Mat& dbl, cv::Mat& dbr)
{
    const int code = bayerConversionCode(layout); // checked before any work starts
    // The four sub-images on OpenCV's parallel loop (no threads started per call); each failure
    // is kept and the first in sub-image order raised once all are done.
    const cv::Mat* sources[4] = {&tl, &tr, &bl, &br};
    cv::Mat* outputs[4] = {&dtl, &dtr, &dbl, &dbr};
    // One slot per sub-image, so the error the caller sees does not depend on thread timing.
    WorkerFailures failures(4);
    cv::parallel_for_(cv::Range(0, 4),
                      [&](const cv::Range& range)
                      {
                          for (int k = range.start; k < range.end; ++k)
                              failures.guard(static_cast<size_t>(k),
                                             [&, k] { _cvtColor(*sources[k], code, *outputs[k]); })();
                      });
    failures.rethrowFirst();
}

void upSample(const cv::Mat& dtl, const cv::Mat& dtr, const cv::Mat& dbl, const cv::Mat& dbr, int type,
              cv::Mat& m0, cv::Mat& m1, cv::Mat& m2)
{
    if (type != CV_8U && type != CV_16U)
        CV_Error(cv::Error::StsUnsupportedFormat, "up-sampling needs CV_8U or CV_16U samples");
    // type is a bare depth, which equals the matrix type for one channel, so it also serves the
    // create calls below.
    const int channels3 = CV_MAKETYPE(type, 3);
    for (const cv::Mat* sub : {&dtl, &dtr, &dbl, &dbr})
        if (sub->type() != channels3 || sub->size() != dtl.size())
            CV_Error(cv::Error::StsUnmatchedFormats, "colour sub-images differ in size or type");
    // A 9 x 7 raw matrix has 4 x 3 sub-images and so gives 8 x 6 planes.
    m0.create(2 * dtl.rows, 2 * dtl.cols, type);
    m1.create(2 * dtl.rows, 2 * dtl.cols, type);
    m2.create(2 * dtl.rows, 2 * dtl.cols, type);
    const cv::Mat* subs[4] = {&dtl, &dtr, &dbl, &dbr};
    for (int position = 0; position < 4; ++position)
    {
        if (type == CV_8U)
            scatter<std::uint8_t>(*subs[position], position / 2, position % 2, m0, m1, m2);
        else
            scatter<std::uint16_t>(*subs[position], position / 2, position % 2, m0, m1, m2);
    }
}

void componentGeometry(cv::Size raw, int rawType, Demosaicing::Algorithm algorithm, cv::Size& size, int& type)
{
    // upSample makes planes of twice the colour sub-images, which drop an odd last row or column.
    mono::componentGeometry(cv::Size(raw.width / 2 * 2, raw.height / 2 * 2), rawType, algorithm, size, type);
}

void demosaic(const cv::Mat& raw, Demosaicing::Algorithm algorithm, BayerArray::Pattern layout,
              PolarizationArray::Pattern pattern, PolarizationComponents& first,
              PolarizationComponents& second, PolarizationComponents& third)
{
    // These checks come before any allocation; whether the planes are large enough for the
    // algorithm is checked later, in _computeComponents.
    checkAlgorithm(algorithm);
    checkBayerLayout(layout);
    checkPattern(pattern);
    checkRawType(raw);
    cv::Mat tl, tr, bl, br;
    extractMonoPfaMatrices(raw, tl, tr, bl, br);
    cv::Mat dtl, dtr, dbl, dbr;
    applyDebayering(tl, tr, bl, br, layout, dtl, dtr, dbl, dbr);
    // Each stage is freed once the next has been made, which lowers the peak memory.
    tl.release(), tr.release(), bl.release(), br.release();
    cv::Mat m0, m1, m2;
    upSample(dtl, dtr, dbl, dbr, raw.depth(), m0, m1, m2);
    dtl.release(), dtr.release(), dbl.release(), dbr.release();
    // The raw matrix is read completely above; only outputs sharing memory with each other
    // still need the guard.
    PolarizationComponents* outputs[3] = {&first, &second, &third};
    // The order fixes the guard indices used below: plane k owns entries 4k to 4k + 3 for i0, i45,
    // i90 and i135, so i90 of the third plane is entry 10.
    std::vector<cv::Mat*> targets;
    for (PolarizationComponents* c : outputs)
        targets.insert(targets.end(), {&c->i0, &c->i45, &c->i90, &c->i135});
    detail::OutputGuard guard({&raw}, targets);
    const cv::Mat* planes[3] = {&m0, &m1, &m2};
    for (size_t k = 0; k < 3; ++k)
    {
        PolarizationComponents work{guard[4 * k], guard[4 * k + 1], guard[4 * k + 2], guard[4 * k + 3]};
        _computeComponents(*planes[k], algorithm, pattern, work);
        guard[4 * k] = work.i0, guard[4 * k + 1] = work.i45, guard[4 * k + 2] = work.i90,
                  guard[4 * k + 3] = work.i135;
    }
    guard.finish();
}

} // namespace color
} // namespace pfa
