/*
 * Checks that a plan place is written as its file name, a colon, then its line number.
 */
#include <gtest/gtest.h>

#include "plan/Plan.h"

TEST(PlanPlace, NamesFileAndLine) {
    EXPECT_EQ(plan::PlaceText({"smoke.plan", 12}), "smoke.plan:12");
}
