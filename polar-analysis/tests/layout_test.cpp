// The mosaic geometry tables, checked against the layouts written out by hand.
#include "pfa/demodulation.h"

#include <gtest/gtest.h>

namespace
{

using pfa::PolarizationArray::Pattern;

TEST(Layout, ReferenceAnglesDeliverTheLayoutsComponents)
{
    // Components delivered by reference angles 0..3, as angle values (0, 45, 90, 135 -> 0..3).
    const int delivered[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
    // Both directions are checked, each as the inverse of the other: in pattern 1, reference 0
    // delivers angle value 3, so asking for angle value 3 must give back reference 0.
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(pfa::componentForReference(static_cast<Pattern>(p), k), delivered[p][k])
                << "pattern " << p << " k " << k;
            EXPECT_EQ(pfa::referenceForAngle(static_cast<Pattern>(p),
                                             static_cast<pfa::Polarization::Angle>(delivered[p][k])),
                      k);
        }
}

TEST(Layout, AnglesAtCellPositions)
{
    // TL, TR, BL, BR in degrees.
    const int degrees[4][4] = {{90, 45, 135, 0}, {45, 90, 0, 135}, {135, 0, 90, 45}, {0, 135, 45, 90}};
    // layoutAngle returns an angle value from 0 to 3, so 45 times it is degrees: pattern 0 at TL
    // gives 2, hence 90.
    for (int p = 0; p < 4; ++p)
        for (int pos = 0; pos < 4; ++pos)
            EXPECT_EQ(45 * pfa::layoutAngle(static_cast<Pattern>(p), static_cast<pfa::CellPosition>(pos)),
                      degrees[p][pos]);
}

TEST(Layout, KernelSelectionTable)
{
    // code -> {even row: even col, odd col}, {odd row: even col, odd col}
    const int table[4][2][2] = {{{4, 3}, {2, 1}}, {{3, 4}, {1, 2}}, {{2, 1}, {4, 3}}, {{1, 2}, {3, 4}}};
    // Codes start at 1, hence code - 1 as the index. Rows and columns run to 3 to show that parity
    // alone decides: code 1 at row 3, column 2 reads table[0][1][0], which is 2.
    for (int code = 1; code <= 4; ++code)
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(pfa::_getComponent(col, row, code), table[code - 1][row & 1][col & 1])
                    << "code " << code << " row " << row << " col " << col;
}

TEST(Layout, OutOfRangeValuesAreRefused)
{
    EXPECT_THROW(pfa::layoutAngle(static_cast<Pattern>(4), pfa::TL), cv::Exception);
    EXPECT_THROW(pfa::referencePosition(-1), cv::Exception);
    EXPECT_THROW(pfa::referenceForAngle(Pattern::Pattern00, static_cast<pfa::Polarization::Angle>(9)),
                 cv::Exception);
    EXPECT_THROW(pfa::_getComponent(0, 0, 0), cv::Exception);
}

TEST(JoiningThread, JoinsOnDestruction)
{
    int value = 0;
    {
        // The inner scope destroys t before value is read. The read is ordered after the thread's
        // write only because the destructor waits for the thread.
        joining_thread t([&] { value = 42; });
    }
    EXPECT_EQ(value, 42);
}

} // namespace
