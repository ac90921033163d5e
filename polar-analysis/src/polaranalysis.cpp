/*
 * Holds the checked lookup of a kernel code by reference angle and the mapping from a polarizer
 * angle to its component image.
 */
#include "pfa/polaranalysis.h"

#include "pfa/demodulation.h"

namespace pfa
{

int DemodulationMap::operator[](int referenceAngle) const
{
    checkReferenceAngle(referenceAngle);
    return codes[referenceAngle];
}

cv::Mat& componentOf(PolarizationComponents& components, Polarization::Angle angle)
{
    switch (angle)
    {
    case Polarization::Angle0:
        return components.i0;
    case Polarization::Angle45:
        return components.i45;
    case Polarization::Angle90:
        return components.i90;
    case Polarization::Angle135:
        return components.i135;
    }
    // Reached only when an integer outside the four enumerators was cast to the enum.
    CV_Error(cv::Error::StsOutOfRange, "polarizer angle must be 0 to 3");
}

} // namespace pfa
