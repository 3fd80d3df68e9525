#include "object/ref_counted_unknown.h"

#include <gtest/gtest.h>

namespace tacemo {
namespace {

TEST(RefCountedUnknownTest, FirstAddRefIsOneAndLastReleaseDestroys) {
  const LONG before = LiveObjectCount;
  auto* object = new RefCountedUnknown(nullptr, nullptr);
  EXPECT_EQ(LiveObjectCount, before + 1);
  EXPECT_EQ(object->InnerAddRef(), 1u);
  EXPECT_EQ(object->InnerRelease(), 0u);
  EXPECT_EQ(LiveObjectCount, before);
}

}  // namespace
}  // namespace tacemo
