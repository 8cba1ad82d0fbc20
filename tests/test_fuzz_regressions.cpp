// Replays every input the fuzzer once broke the engine with (and a few
// hand-made malformed images) exactly as the fuzzing harness drives it:
// loaded through each entry point, rendered and freed. Surviving is the whole check; the
// sanitizer build and the test timeout catch what a plain build would not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/fuzz_drive.h"

namespace {

const std::filesystem::path fixture_dir =
    std::filesystem::path(XMRING_SOURCE_DIR) / "tests" / "fixtures" / "fuzz";

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fixture_dir, ec))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FuzzRegression : public testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, LoadsRendersAndFreesWithoutFault) {
    std::ifstream in(fixture_dir / GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << GetParam();
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    // Rejecting the image is as good as playing it; the drive aborts on a
    // disagreement between the load entry points.
    fuzz::drive(image.data(), image.size(), true);
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuzzRegression, testing::ValuesIn(fixture_names()), test_name);

// A wrong path would otherwise make the replay pass by testing nothing.
TEST(FuzzRegressionFixtures, DirectoryHoldsFixtures) {
    EXPECT_FALSE(fixture_names().empty()) << "no fixtures in " << fixture_dir;
}

}  // namespace
