// The producer as libKelvaApi carries it: linked from the static library and called in-process.
// Linking alone proves the product configuration comes along with the framework.
#include "GenTL.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace GenTL;

TEST(ProducerInProcess, InitialisesWithTheProductsSystem)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    char name[64] = {0};
    size_t size = sizeof name;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(TLGetInfo(system, 5470, &type, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "Kelva GenTL Producer");
    EXPECT_EQ(TLGetInfo(system, 5471, &type, name, &size), GC_ERR_NOT_IMPLEMENTED);
    char tl_type[16] = {0};
    size = sizeof tl_type;
    ASSERT_EQ(TLGetInfo(system, TL_INFO_TLTYPE, &type, tl_type, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(tl_type, "GEV");
    EXPECT_EQ(TLClose(system), GC_ERR_SUCCESS);
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}
