#include <gtest/gtest.h>

TEST(lexcribPlaceholder, Builds) { SUCCEED(); }
