/*
 * A single test that passes at once and checks nothing.
 */
#include <gtest/gtest.h>

TEST(strfilePlaceholder, Builds) { SUCCEED(); }
