/*
 * A single test that succeeds once the test program builds and starts.
 */
#include <gtest/gtest.h>

TEST(lbfileioPlaceholder, Builds) { SUCCEED(); }
