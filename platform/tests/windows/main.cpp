#include <gtest/gtest.h>

#include <string>
#include <vector>

// The arguments this test binary was started with, for the command-line reader's test.
std::vector<std::string> g_test_args;

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) g_test_args.emplace_back(argv[i]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
