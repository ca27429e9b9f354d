/*
 * Turns GoogleTest's record of the running test into a label, or "test" when none is running.
 */
#include "tests/e2e/game_test.h"

namespace e2e {

std::string current_test_label() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string label = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  for (char& c : label) {
    if (c == '/') c = '-';
  }
  return label;
}

}  // namespace e2e
