/*
 * Checks Result in its three shapes: value and error of one type, with Fail() marking the error
 * side; a move-only value moved out of an rvalue; and the void form holding only an error. Reading
 * the side a Result doesn't hold ends the process.
 */
#include "common/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Value and error of one type: only Fail() may make an error of it.
Result<std::string, std::string> Named(bool good) {
    if (good) return "value";
    return Fail(std::string("error"));
}

enum class Fault { Missing, Broken };

Result<void, Fault> Check(bool good) {
    // An empty brace list makes the success of the void form.
    if (good) return {};
    return Fail(Fault::Broken);
}

}  // namespace

TEST(Result, SameTypeForValueAndErrorKeepsTheSides) {
    const auto good = Named(true);
    ASSERT_TRUE(good.ok());
    EXPECT_TRUE(static_cast<bool>(good));
    EXPECT_EQ(good.value(), "value");
    const auto bad = Named(false);
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(static_cast<bool>(bad));
    EXPECT_EQ(bad.error(), "error");
    EXPECT_EQ(bad.value_or("fallback"), "fallback");
}

TEST(Result, MoveOnlyValueMovesOut) {
    Result<std::unique_ptr<int>, Fault> r = std::make_unique<int>(7);
    ASSERT_TRUE(r);
    const std::unique_ptr<int> taken = std::move(r).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 7);
}

TEST(Result, VoidFormCarriesOnlyTheError) {
    EXPECT_TRUE(Check(true).ok());
    const auto bad = Check(false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), Fault::Broken);
}

// An empty pattern accepts any death message; only that the process ends is checked.
TEST(ResultDeathTest, ReadingTheMissingSideEndsTheProcess) {
    EXPECT_DEATH((void)Named(false).value(), "");
    EXPECT_DEATH((void)Named(true).error(), "");
    EXPECT_DEATH((void)Check(true).error(), "");
}
