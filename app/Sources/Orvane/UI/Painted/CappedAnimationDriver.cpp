/*
 * Drives Qt's animations from a timer: start and stop run it alongside the base driver's own
 * state, and each timeout advances the animations by the time clock_ reports, which counts from
 * construction.
 */
#include "UI/Painted/CappedAnimationDriver.h"

#include <QCoreApplication>

namespace orvane::ui {

CappedAnimationDriver::CappedAnimationDriver(int framesPerSecond, QObject* parent) : QAnimationDriver(parent) {
    // 30 a second gives 1029 / 30 = 34 ms. The rate must be above zero, as it divides.
    timer_.setInterval((1000 + framesPerSecond - 1) / framesPerSecond);  // rounded up: never faster
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { advance(); });
    clock_.start();
}

void CappedAnimationDriver::installForApplication(int framesPerSecond) {
    static CappedAnimationDriver* driver = nullptr;
    if (driver != nullptr) return;
    driver = new CappedAnimationDriver(framesPerSecond, QCoreApplication::instance());
    driver->install();
}

void CappedAnimationDriver::start() {
    QAnimationDriver::start();
    timer_.start();
}

void CappedAnimationDriver::stop() {
    timer_.stop();
    QAnimationDriver::stop();
}

}  // namespace orvane::ui
