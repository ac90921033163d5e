// The defect detection over the defect finder library.
#pragma once

#include "IDefectDetection.h"

struct DpFinder;

namespace Kelva
{

class DefectDetection : public IDefectDetection
{
public:
    // Throws InvalidArgumentException when the finder refuses the size or depth.
    DefectDetection(size_t width, size_t height, PixelDepth depth);
    ~DefectDetection() override;
    DefectDetection(const DefectDetection&) = delete;
    DefectDetection& operator=(const DefectDetection&) = delete;

    void Dispose() override;
    void AccumulateDark(uint8_t* data) override;
    void AccumulateGray(uint8_t* data) override;
    void ResetDark() override;
    void ResetGray() override;
    std::vector<DefectivePixel> FindLeaky(uint64_t maxFound, float threshold) override;
    std::vector<DefectivePixel> FindHotNCold(uint64_t maxFound, float threshold) override;

private:
    template <typename Search> std::vector<DefectivePixel> Find(Search search, uint64_t maxFound, float threshold);

    DpFinder* m_finder = nullptr;
    size_t m_width;
    size_t m_height;
    PixelDepth m_depth;
};

// Status 1: the finder does not support the pixel format; every other non-zero status raises the
// finder's refusal of that status with its own text.
void ErrorHelper(unsigned status);

} // namespace Kelva
