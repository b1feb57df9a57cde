/*
 * Checks how a stereo ring buffer stores, drops and counts frames. Test frames carry their own
 * number, so a lost, repeated or swapped frame shows up as a wrong value when read back. Order
 * matters within a test: a read moves the read position, and the first whole frame written primes
 * the ring, after which frames missing from a read count as underruns. One test sets a producer
 * thread against a consumer on the test's own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "Audio/StereoRingBuffer.h"

namespace orvane {
namespace {

// Frames whose left sample is the frame number and right its negative, from `first`.
std::vector<float> numberedFrames(int count, int first = 0) {
    // A float holds whole numbers exactly up to 2^24 = 16,777,216, well above the 2,000,000 frames
    // of the largest test, so the tests can compare with ==. Frame 0 equals silence; start at 1
    // where the two must be told apart.
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<float>(first + i));
        out.push_back(-static_cast<float>(first + i));
    }
    return out;
}

// Both channels start at 99, so a read that leaves samples untouched is not mistaken for one that
// wrote silence.
struct Channels {
    std::vector<float> left, right;
    explicit Channels(std::size_t n) : left(n, 99.0f), right(n, 99.0f) {}
};

Channels read(StereoRingBuffer& ring, std::size_t n) {
    Channels c(n);
    ring.readNonInterleaved(c.left.data(), c.right.data(), n);
    return c;
}

TEST(StereoRingBuffer, CapacityIsWholeFramesWithATenthOfASecondMinimum) {
    struct Case { double seconds; int64_t frames; };
    for (const Case& c : {Case{0.05, 4'800}, Case{0.0, 4'800}, Case{-3.0, 4'800}, Case{0.1, 4'800},
                          Case{1.00001, 48'000}, Case{20.0, 960'000},
                          // sizes that cannot be stored fall back to the minimum too
                          Case{std::nan(""), 4'800}, Case{HUGE_VAL, 4'800}, Case{1e300, 4'800}}) {
        EXPECT_EQ(StereoRingBuffer(c.seconds).capacityFrames(), c.frames) << c.seconds;
    }
}

TEST(StereoRingBuffer, DryReadsAreSilentAndCountOnlyOncePrimed) {
    StereoRingBuffer ring(1.0);
    Channels empty = read(ring, 512);
    EXPECT_EQ(empty.left, std::vector<float>(512, 0.0f));
    EXPECT_EQ(empty.right, std::vector<float>(512, 0.0f));
    EXPECT_EQ(ring.underrunFramesCount(), 0);

    ring.write(numberedFrames(100, 1));
    Channels c = read(ring, 512);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(c.left[i], static_cast<float>(i + 1));
        ASSERT_EQ(c.right[i], -static_cast<float>(i + 1));
    }
    for (int i = 100; i < 512; ++i) ASSERT_TRUE(c.left[i] == 0.0f && c.right[i] == 0.0f) << i;
    // Primed by the write, the ring now counts what was missing: 512 asked for less 100 held.
    EXPECT_EQ(ring.underrunFramesCount(), 412);
    EXPECT_EQ(ring.filled(), 0);
}

TEST(StereoRingBuffer, WritesAndReadsWrapAroundTheEnd) {
    StereoRingBuffer ring(0.1);  // 4,800 frames
    ring.write(numberedFrames(4'798));
    // Moves the read position up to the write position, two frames before the end, so the next
    // write has to split.
    read(ring, 4'798);
    ASSERT_EQ(ring.writePos(), 4'798);

    ring.write(numberedFrames(5, 1'000));
    // 4,798 + 5 = 4,803, which wraps at 4,800 to 3: two frames go at the end and three at the
    // start.
    EXPECT_EQ(ring.writePos(), 3);
    EXPECT_EQ(ring.filled(), 5);
    Channels c = read(ring, 5);
    EXPECT_EQ(c.left, (std::vector<float>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(c.right, (std::vector<float>{-1000, -1001, -1002, -1003, -1004}));
    EXPECT_EQ(ring.readPos(), 3);
}

TEST(StereoRingBuffer, OverflowKeepsTheNewestFrames) {
    StereoRingBuffer tooLong(0.1);
    tooLong.write(numberedFrames(5'000));
    EXPECT_EQ(tooLong.filled(), 4'800);
    // Of frames 0 to 4,999 only the last 4,800 fit, so the oldest left is 5,000 - 4,800 = 200.
    EXPECT_EQ(read(tooLong, 1).left[0], 200.0f);

    // A full 20 s ring given one more second loses its oldest second.
    StereoRingBuffer full(20.0);
    for (int s = 0; s < 20; ++s) full.write(numberedFrames(48'000, s * 48'000));
    full.write(numberedFrames(48'000, 20 * 48'000));
    EXPECT_EQ(full.filled(), full.capacityFrames());
    EXPECT_EQ(read(full, 1).left[0], 48'000.0f);
    EXPECT_EQ(full.filled(), full.capacityFrames() - 1);
}

TEST(StereoRingBuffer, WritesShorterThanAFrameChangeNothing) {
    StereoRingBuffer ring(1.0);
    ring.write(std::vector<float>{});
    ring.write(std::vector<float>{0.5f});
    EXPECT_FALSE(ring.primed());
    EXPECT_EQ(ring.filled(), 0);
    // A dry read that adds nothing to the underrun total confirms that the two short writes did
    // not prime the ring.
    read(ring, 10);
    EXPECT_EQ(ring.underrunFramesCount(), 0);

    ring.write(std::vector<float>{0.25f, 0.5f, 0.75f});  // odd trailing float is dropped
    EXPECT_EQ(ring.filled(), 1);
}

TEST(StereoRingBuffer, ResetEmptiesAndUnprimesButKeepsTheUnderrunTotal) {
    StereoRingBuffer ring(1.0);
    ring.write(numberedFrames(10));
    read(ring, 30);
    ASSERT_EQ(ring.underrunFramesCount(), 20);
    ring.write(numberedFrames(10));
    ring.reset();
    EXPECT_EQ(ring.filled(), 0);
    EXPECT_EQ(ring.readPos(), 0);
    EXPECT_EQ(ring.writePos(), 0);
    EXPECT_FALSE(ring.primed());
    // All 50 frames are missing, yet the total stays at 20 because reset took the ring back to
    // unprimed.
    read(ring, 50);
    EXPECT_EQ(ring.underrunFramesCount(), 20);
}

TEST(StereoRingBuffer, TwoThreadsAtRandomSizesPassEverySampleOnceAndInOrder) {
    StereoRingBuffer ring(0.1);  // small, so both ends wrap thousands of times
    constexpr int kFrames = 2'000'000;
    std::atomic<bool> consumerDone{false};
    std::thread producer([&] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> size(1, 3'000);
        std::vector<float> block;
        // The flag matters when the consumer gives up on a mismatch: with nobody reading, the ring
        // would stay full, this loop would never end and the join would hang.
        for (int next = 0; next < kFrames && !consumerDone;) {
            // Never more than the free space: an overflow would drop frames by design.
            const int room = static_cast<int>(ring.capacityFrames() - ring.filled());
            // The free space can only grow after it is measured, since the other thread only
            // reads, so n frames still fit. The other two limits are at least 1 here, so n is 0
            // only when the ring is full.
            const int n = std::min({size(rng), room, kFrames - next});
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            block = numberedFrames(n, next);
            ring.write(block);
            next += n;
        }
    });
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> size(1, 4'096);
    Channels c(4'096);
    int expected = 0;
    bool inOrder = true;
    while (!ring.primed()) std::this_thread::yield();  // dry reads before count as nothing
    while (expected < kFrames && inOrder) {
        const auto n = static_cast<std::size_t>(size(rng));
        const int64_t before = ring.underrunFramesCount();
        ring.readNonInterleaved(c.left.data(), c.right.data(), n);
        // The growth of the underrun total is the silent part of this read. With 1,200 frames held
        // and n = 3,000 it grows by 1,800, leaving 1,200 to check. This needs a primed ring and a
        // single reader.
        const auto got = static_cast<int>(n - static_cast<std::size_t>(ring.underrunFramesCount() - before));
        for (int i = 0; i < got && inOrder; ++i, ++expected) {
            inOrder = c.left[i] == static_cast<float>(expected) && c.right[i] == -static_cast<float>(expected);
        }
    }
    consumerDone = true;
    producer.join();
    EXPECT_TRUE(inOrder) << "frame " << expected;
    EXPECT_EQ(expected, kFrames);
    EXPECT_EQ(ring.filled(), 0);
}

TEST(StereoRingBuffer, TruncateAheadKeepsTheNextFramesAndHandsOverTheDroppedOnes) {
    StereoRingBuffer ring(1.0);
    ring.write(numberedFrames(1'000));
    read(ring, 100);
    std::vector<float> tail(2 * 50);
    // Frames 100 to 299 are kept and the dropped ones start at 300. The result is 50 because the
    // tail has room for 50 frames, although 700 lay beyond the kept ones.
    EXPECT_EQ(ring.truncateAhead(200, tail), 50u);
    EXPECT_EQ(tail[0], 300.0f);  // the first dropped frame
    // Index 98 is the left sample of the tail's frame 49, hence 300 + 49.
    EXPECT_EQ(tail[98], 349.0f);
    EXPECT_EQ(ring.filled(), 200);
    ring.write(numberedFrames(10, 5'000));
    // The 200 kept frames are followed directly by the new ones, so the write position moved back
    // to the cut.
    Channels c = read(ring, 210);
    EXPECT_EQ(c.left[199], 299.0f);
    EXPECT_EQ(c.left[200], 5'000.0f);
    // Nothing beyond the kept frames: nothing to drop.
    EXPECT_EQ(ring.truncateAhead(200, tail), 0u);
}

}  // namespace
}  // namespace orvane
