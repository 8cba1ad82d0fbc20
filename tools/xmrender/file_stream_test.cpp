// The file stream against a plain in-memory model of the stream rules: every
// read returns the same count and bytes and every seek lands where the model
// does, also where reads cross, start or exceed the stream's read window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_stream.h"

namespace {

namespace fs = std::filesystem;

// The stream rules as the memory stream has them.
struct Model {
    std::vector<uint8_t> data;
    int64_t pos = 0;
    int32_t read(uint8_t* out, int32_t count) {
        int64_t n = count < 0 ? 0 : count;
        if (pos + n > int64_t(data.size())) n = int64_t(data.size()) - pos;
        if (n <= 0) return 0;
        std::copy(data.begin() + pos, data.begin() + pos + n, out);
        pos += n;
        return int32_t(n);
    }
    void seek(int32_t offset, uint8_t mode) {
        int64_t p = pos;
        if (mode == 0) p = offset;
        else if (mode == 1) p += offset;
        else if (mode == 2) p = int64_t(data.size()) + offset;
        pos = std::clamp<int64_t>(p, 0, int64_t(data.size()));
    }
};

struct Op {
    bool is_read;
    int32_t value;  // count, or seek offset
    uint8_t mode;
};

struct FileStreamTest : ::testing::Test {
    fs::path file;
    Model model;
    void SetUp() override {
        file = fs::temp_directory_path() / ("file_stream_test_" + std::to_string(getpid()));
        // Not a multiple of the window, and no byte pattern that repeats at it.
        model.data.resize(3 * 65536 + 1234);
        for (size_t i = 0; i < model.data.size(); ++i) model.data[i] = uint8_t(i * 7 + i / 251);
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(model.data.data(), 1, model.data.size(), f);
        std::fclose(f);
    }
    void TearDown() override { fs::remove(file); }

    void run(void* stream, const Op& op, const std::string& where) {
        if (op.is_read) {
            // A read never gives more than the file holds, so a huge count
            // needs no huge buffer.
            size_t room = std::min(op.value > 0 ? size_t(op.value) : 0, model.data.size());
            std::vector<uint8_t> got(room, 0xEE), want(room, 0xEE);
            int32_t n = file_stream_read(got.data(), op.value, stream);
            ASSERT_EQ(n, model.read(want.data(), op.value)) << where;
            ASSERT_EQ(got, want) << where;
        } else {
            file_stream_seek(stream, op.value, op.mode);
            model.seek(op.value, op.mode);
        }
        ASSERT_EQ(file_stream_tell(stream), model.pos) << where;
    }
};

TEST_F(FileStreamTest, EdgeCasesReadAndSeekLikeTheModel) {
    const int32_t W = 65536;
    const Op ops[] = {
        {true, 0, 0},          {true, -5, 0},         {true, 10, 0},        {false, W - 3, 0},
        {true, 8, 0},          {true, 1, 0},          {false, -20, 1},      {true, 40, 0},
        {false, 5, 0},         {true, W, 0},          {true, W + 17, 0},    {false, 100, 0},
        {true, 3 * W, 0},      {false, -1, 2},        {true, 9, 0},         {true, 9, 0},
        {false, 1000, 2},      {true, 1, 0},          {false, -1000000, 1}, {true, INT32_MAX, 0},
        {false, INT32_MAX, 0}, {false, INT32_MIN, 1}, {false, 77, 3},       {true, 2, 0},
        {false, W - 1, 0},     {true, W + 2, 0},      {false, 0, 0},        {true, 2 * W + 5, 0},
    };
    void* stream = file_stream_open(file.c_str());
    ASSERT_NE(stream, nullptr);
    for (size_t i = 0; i < std::size(ops); ++i) run(stream, ops[i], "op " + std::to_string(i));
    file_stream_close(stream);
}

TEST_F(FileStreamTest, RandomReadsAndSeeksMatchTheModel) {
    std::mt19937 rng(20240611);
    void* stream = file_stream_open(file.c_str());
    ASSERT_NE(stream, nullptr);
    const int32_t size = int32_t(model.data.size());
    for (int i = 0; i < 20000; ++i) {
        Op op{};
        uint32_t r = rng();
        if (r % 3) {
            // Mostly the small reads of a loader, now and then a sample's worth.
            op.is_read = true;
            op.value = r % 17 == 0 ? int32_t(rng() % (2 * 65536 + 100)) : int32_t(rng() % 300);
        } else {
            op.mode = uint8_t(rng() % 3);
            op.value = int32_t(rng() % uint32_t(size + 200)) - (op.mode == 0 ? 100 : size / 2);
        }
        run(stream, op, "step " + std::to_string(i));
        if (HasFatalFailure()) break;
    }
    file_stream_close(stream);
}

TEST_F(FileStreamTest, MissingFileDoesNotOpen) {
    EXPECT_EQ(file_stream_open((file.string() + ".missing").c_str()), nullptr);
}

}  // namespace
