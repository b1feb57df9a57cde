// Counts heap allocations made by nextFrame: it runs 25 times a second on the generation thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "Harmony/HarmonicConductor.h"

namespace {
std::atomic<long> allocationCount{0};
}

void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

TEST(HarmonicConductorAllocation, CounterSeesHeapAllocations) {
    const long before = allocationCount.load();
    int* volatile p = new int(1);
    delete p;
    EXPECT_EQ(allocationCount.load() - before, 1);
}

TEST(HarmonicConductorAllocation, NextFrameAllocatesNothingAfterConstruction) {
    HarmonicConductor conductor(1);
    // The last id is as long as a station file's name allows.
    const std::string stations[] = {"classical", "lofi-hiphop", std::string(250, 's'), "ambient"};
    long checksum = 0;

    const long before = allocationCount.load();
    for (int frame = 0; frame < 20'000; ++frame) {
        if (frame % 700 == 350) conductor.requestKeyShift();
        if (frame == 9000) conductor.reset();
        const std::string& station = stations[(frame / 3000) % 4];
        const double warmth = (frame / 1500) % 2 == 0 ? 0.5 : 0.9;  // mood-driven mode changes
        FrameGuidance g = conductor.nextFrame(station, 0.2 + 0.1 * ((frame / 400) % 8), warmth);
        checksum += g.notes[static_cast<std::size_t>(frame % 128)] + static_cast<long>(g.summary.size());
    }
    const long allocations = allocationCount.load() - before;

    EXPECT_EQ(allocations, 0);
    EXPECT_NE(checksum, 0);
    EXPECT_EQ(conductor.activeStationID(), stations[2]);  // the walk really moved between stations
}

}  // namespace
}  // namespace orvane
