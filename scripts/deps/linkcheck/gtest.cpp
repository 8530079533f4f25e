// Links a test against the prefix's GoogleTest and GoogleMock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
TEST(Prefix, Links) { EXPECT_THAT(2, ::testing::Eq(2)); }
