// Pins the two ways this toolchain's Microsoft::WRL::ComPtr differs from the
// Windows SDK's, which the code relies on avoiding (never Attach; move by move
// construction or Swap), and the ways of taking and handing out references
// that the code does use.
#include <windows.h>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/test_com.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::FakeClock;

class ComPtrQuirksTest : public ::testing::Test {
 protected:
  FakeClock* clock = new FakeClock();  // the test's own reference
  void TearDown() override {
    EXPECT_EQ(clock->RefCount(), 1) << "a reference was leaked or lost";
    clock->Release();
  }
};

TEST_F(ComPtrQuirksTest, AttachAddsAReference) {
  {
    ComPtr<FakeClock> held;
    held.Attach(clock);
    EXPECT_EQ(clock->RefCount(), 2) << "Attach took over the reference as the SDK's does";
  }
}

TEST_F(ComPtrQuirksTest, MoveAssignmentCopies) {
  ComPtr<IReferenceClock> source(clock);
  ComPtr<IReferenceClock> target;
  target = std::move(source);
  EXPECT_EQ(source.Get(), clock) << "move-assignment emptied its source, as the SDK's does";
  EXPECT_EQ(clock->RefCount(), 3);
}

TEST_F(ComPtrQuirksTest, MoveConstructionAndSwapMove) {
  ComPtr<IReferenceClock> source(clock);
  ComPtr<IReferenceClock> moved(std::move(source));
  EXPECT_EQ(source.Get(), nullptr);
  EXPECT_EQ(clock->RefCount(), 2);
  ComPtr<IReferenceClock> swapped;
  swapped.Swap(moved);
  EXPECT_EQ(moved.Get(), nullptr);
  EXPECT_EQ(swapped.Get(), clock);
  EXPECT_EQ(clock->RefCount(), 2);
}

TEST_F(ComPtrQuirksTest, AddressOfTakesTheCalleesReferenceAndDetachHandsItOut) {
  ComPtr<IReferenceClock> queried;
  ASSERT_EQ(clock->QueryInterface(IID_PPV_ARGS(&queried)), S_OK);
  EXPECT_EQ(clock->RefCount(), 2) << "&ptr added a reference of its own";
  IReferenceClock* handedOut = queried.Detach();
  EXPECT_EQ(queried.Get(), nullptr);
  EXPECT_EQ(clock->RefCount(), 2);
  handedOut->Release();

  ComPtr<IReferenceClock> held(clock);
  IReferenceClock* copy = nullptr;
  ASSERT_EQ(held.CopyTo(&copy), S_OK);
  EXPECT_EQ(clock->RefCount(), 3);
  copy->Release();
}

TEST_F(ComPtrQuirksTest, AdoptTakesTheCreatorsReference) {
  {
    ComPtr<FakeClock> adopted = testing::Adopt(new FakeClock());
    EXPECT_EQ(adopted->RefCount(), 1);
    const LONG live = testing::LiveDoubleCount();
    adopted.Reset();
    EXPECT_EQ(testing::LiveDoubleCount(), live - 1);
  }
}

}  // namespace
}  // namespace tacemo
