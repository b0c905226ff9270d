// Preloaded into dvphost by exit_paths.py: widens, on every run, the window a loaded machine
// opens now and then at exit. Each thread waits a moment after its start routine has returned
// (before its thread-local clean-up), and the process waits after pthread_key_delete (as Qt's
// exit clean-up calls it). A thread the process did not join before exit then ends after
// Qt's key is gone, its Qt data is never released, and LeakSanitizer reports it every time.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <new>

namespace {

const long kThreadEndMs = 100;
const long kKeyDeleteMs = 300;

void PauseMs(long ms)
{
    timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

struct Start {
    void *(*fn)(void *);
    void *arg;
};

void *Trampoline(void *p)
{
    const Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    void *result = start.fn(start.arg);
    PauseMs(kThreadEndMs);
    return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int
pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!real)
        return EAGAIN;
    Start *start = new (std::nothrow) Start{fn, arg};
    if (!start)
        return EAGAIN;
    const int rc = real(thread, attr, Trampoline, start);
    if (rc != 0)
        delete start;
    return rc;
}

extern "C" __attribute__((visibility("default"))) int pthread_key_delete(pthread_key_t key)
{
    using Delete = int (*)(pthread_key_t);
    static const Delete real = reinterpret_cast<Delete>(dlsym(RTLD_NEXT, "pthread_key_delete"));
    const int rc = real ? real(key) : EINVAL;
    PauseMs(kKeyDeleteMs);
    return rc;
}
