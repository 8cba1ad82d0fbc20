// Replays every input the fuzzer once broke the engine with (and a few
// hand-made malformed images): each is loaded, rendered for as many blocks as
// the fuzzing harness renders, and freed. Surviving is the whole check; the
// sanitizer build and the test timeout catch what a plain build would not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/xmring.h"
#include "support/xm_writer.h"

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

// The harness gives odd-sized inputs a host sample loader; the replay must do
// the same or a finding on that path would replay down the other one.
void pattern_loader(void* dest, int32_t byte_count, int32_t, int32_t instrument, int32_t sample) {
    auto* bytes = static_cast<uint8_t*>(dest);
    for (int32_t k = 0; k < byte_count; ++k) bytes[k] = uint8_t(k * 7 + instrument * 13 + sample);
}

constexpr int RENDER_BLOCKS = 300;

class FuzzRegression : public testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, LoadsRendersAndFreesWithoutFault) {
    std::ifstream in(fixture_dir / GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << GetParam();
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    Song* song = xmtest::load_image(image, (image.size() & 1) ? pattern_loader : nullptr);
    if (!song) return;  // rejecting the image is as good as playing it
    ASSERT_TRUE(song_render_start(song));
    for (int b = 0; b < RENDER_BLOCKS; ++b) ASSERT_NE(song_render_block(song, nullptr), nullptr);
    song_render_stop(song);
    EXPECT_TRUE(song_free(song));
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
