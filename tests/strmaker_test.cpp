/*
 * A single test that passes at once and checks nothing.
 */
#include <gtest/gtest.h>

TEST(strmakerPlaceholder, Builds) { SUCCEED(); }
