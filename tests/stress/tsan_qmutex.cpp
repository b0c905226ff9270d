// Qt 5's QMutex::lock and unlock live in libQt5Core, which is not built for ThreadSanitizer,
// and hand a contended lock over through futexes that TSan cannot see; every access guarded by
// a QMutex would then look like a race. In the TSan build this binary supplies QMutex::lock,
// tryLock and unlock itself: each calls Qt's own and tells TSan what happened (which also
// gives TSan the lock order, so an inversion of listMutex and imageMutex is reported). Calls
// from the driver's code bind to these; Qt's internal calls keep binding to Qt's own.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DVP_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DVP_UNDER_TSAN 1
#endif

#ifdef DVP_UNDER_TSAN
#include <QMutex>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <typename F> F Real(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "tsan_qmutex: %s not found in Qt\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

using LockFn = void (*)(QMutex *);
using TryLockFn = bool (*)(QMutex *, int);

}  // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const LockFn real = Real<LockFn>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const TryLockFn real = Real<TryLockFn>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = real(this, timeout);
    __tsan_mutex_post_lock(this,
                           __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const LockFn real = Real<LockFn>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}
#endif
