// Arrays across device switches, with Oclgrind as device 0 and PoCL as
// device 1 in this process: each device keeps its context, and an array
// used where it does not belong is refused, never launched.
#include <gtest/gtest.h>

#include <arrayfire.h>

#include <functional>
#include <string>
#include <vector>

#include "host_values.hpp"

namespace {

const std::vector<float> kX = {1, 2, 3, 4};

std::vector<float> Map(const std::vector<float>& v, float scale, float shift) {
  std::vector<float> out;
  for (float x : v) out.push_back(x * scale + shift);
  return out;
}

class ArraylibDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(af::getDeviceCount(), 2) << "Oclgrind and PoCL expected";
    af::setDevice(0);
  }
  void TearDown() override { af::setDevice(0); }
};

// The switch away and back must leave the array's buffer valid, whatever
// was done on the other device meanwhile.
TEST_F(ArraylibDevices, ArrayOutlivesASwitchAwayAndBack) {
  struct Case {
    const char* name;
    int other;
    std::function<void()> meanwhile;
  };
  const std::vector<Case> cases = {
      {"switch only", 1, [] {}},
      {"an array made on device 1", 1, [] { af::array t(4, kX.data()); }},
      {"a kernel run on device 1", 1, [] { Values(af::constant(1, 4) * 5); }},
      {"device 0 again", 0, [] { Values(af::constant(1, 4) * 5); }},
  };
  for (const Case& c : cases) {
    af::array a(4, kX.data());
    af::array b = a * 2;
    b.eval();
    af::setDevice(c.other);
    c.meanwhile();
    af::setDevice(0);
    EXPECT_EQ(Values(b + 1), Map(kX, 2, 1)) << c.name;
  }
}

// The same structure on both devices in turn: each has its own kernel and pool.
TEST_F(ArraylibDevices, AlternatingDevicesComputeRight) {
  std::vector<af::array> kept;
  for (int k = 0; k < 4; ++k) {
    af::setDevice(k % 2);
    af::array x(4, kX.data());
    af::array y = x * static_cast<double>(k) + 1;
    EXPECT_EQ(Values(y), Map(kX, static_cast<float>(k), 1)) << "pass " << k;
    kept.push_back(y);
  }
  for (int k = 0; k < 4; ++k) {
    af::setDevice(k % 2);
    EXPECT_EQ(Values(kept[k] - 1), Map(kX, static_cast<float>(k), 0)) << "kept " << k;
  }
}

// Reading an array to the host works on any active device; computing with
// it elsewhere is refused with the reason.
TEST_F(ArraylibDevices, ForeignArraysAreCopiedToHostOrRefused) {
  af::array a(4, kX.data());
  af::array pending = a * 3;  // evaluated on device 0 when the device changes
  af::setDevice(1);
  af::array local(4, kX.data());
  EXPECT_EQ(Values(a), kX);
  EXPECT_EQ(Values(pending), Map(kX, 3, 0));
  EXPECT_EQ(Values(local * 2), Map(kX, 2, 0));
  struct Case {
    const char* name;
    std::function<void()> use;
  };
  const std::vector<Case> cases = {
      {"element-wise", [&] { Values(a + 1); }},
      {"mixed with a local array", [&] { Values(local + a); }},
      {"sum", [&] { Values(af::sum(a)); }},
      {"assigned into a local array", [&] { local(af::seq(0, 3)) = a; }},
      {"local written into it", [&] { a(af::seq(0, 3)) = local; }},
      {"matmul", [&] { Values(af::matmul(a, a.T())); }},
  };
  for (const Case& c : cases) {
    try {
      c.use();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const af::exception& e) {
      EXPECT_NE(std::string(e.what()).find("An array of device 0 used while device 1 is active"),
                std::string::npos)
          << c.name << ": " << e.what();
    }
  }
  EXPECT_EQ(Values(local), kX) << "the refused writes changed nothing";
  af::setDevice(0);
  EXPECT_EQ(Values(a + 1), Map(kX, 1, 1));
}

}  // namespace
