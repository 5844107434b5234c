/*
 * Passes once this program compiles, links and runs, checking no behaviour.
 */
#include <gtest/gtest.h>

TEST(e2ePlaceholder, Builds) { SUCCEED(); }
