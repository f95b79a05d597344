/*
 * Builds a context around an empty asset table, which generate_context accepts because it never
 * looks inside, and checks version and icon.
 */
#include "context/config.h"

#include <gtest/gtest.h>

namespace tolvenar::context {
namespace {

TEST(Context, CarriesTheVersionAndTheWindowIcon) {
  AppContext ctx = generate_context({});
  EXPECT_EQ(ctx.config.version, "0.1.21");
  EXPECT_EQ(ctx.config.semver.patch, 21u);
  ASSERT_EQ(ctx.default_window_icon.size(), 4096u);
  // Pixel (16, 16) has its alpha at (16 * 32 + 16) * 4 + 3 = 2115; the cast keeps 255 from reading
  // as -1 where char is signed.
  auto alpha = [&](int x, int y) { return uint8_t(ctx.default_window_icon[size_t((y * 32 + x) * 4 + 3)]); };
  EXPECT_EQ(alpha(16, 16), 255);  // the mark itself
  EXPECT_LT(alpha(0, 0), 128);    // its rounded corner
}

}  // namespace
}  // namespace tolvenar::context
