#include "brisel.h"
#include "brisel_internal.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

TEST(Api, LastErrorIsNeverNullAndStable)
{
    const char *a = brisel_last_error();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, brisel_last_error());
}
