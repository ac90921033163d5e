// Launches the C image, polarization and defect-detection tests (ImagingC.c).
#include "CTests.h"

namespace
{

TEST(CImaging, FreeImagesCloneAndConvert) { KC_RUN(kc_images(why, n)); }

TEST(CImaging, PolarizationProductsAndFailures) { KC_RUN(kc_polarization(why, n)); }

TEST(CImaging, DefectSearchesAndTheirLists) { KC_RUN(kc_defects(why, n)); }

} // namespace
