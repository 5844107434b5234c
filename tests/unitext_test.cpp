/*
 * Passes whenever it runs, so it proves only building, linking and starting.
 */
#include <gtest/gtest.h>

TEST(unitextPlaceholder, Builds) { SUCCEED(); }
