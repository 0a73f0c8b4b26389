#include <gtest/gtest.h>

#include "TestSupport.h"
#include "service/ServiceHelpers.h"

using namespace wexotest;

TEST(Smoke, Builds) { EXPECT_TRUE(true); }
