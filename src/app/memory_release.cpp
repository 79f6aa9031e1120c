/*
 * Installs a hook that folds a burst of releases into one delayed `malloc_trim`, with an atomic
 * flag that stays set from scheduling until the trim has run.
 */
#include "app/memory_release.h"

#include "core/workspace/storage_release.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <cstdlib> // defines __GLIBC__ for the test below

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sorrel {

namespace {

#if defined(__GLIBC__)
constexpr int kTrimDelayMs = 1000;

std::atomic<bool> g_trimPending{false};

void trimSoon()
{
    QCoreApplication *app = QCoreApplication::instance();
    // The application is tested first, so a call made without one leaves the flag clear.
    if (!app || g_trimPending.exchange(true))
        return;
    QTimer::singleShot(kTrimDelayMs, app, [] {
        QThreadPool::globalInstance()->start([] {
            malloc_trim(0);
            g_trimPending = false;
        });
    });
}
#endif

} // namespace

void returnReleasedStorage()
{
#if defined(__GLIBC__)
    setStorageReleasedHook(&trimSoon);
#endif
}

} // namespace sorrel
