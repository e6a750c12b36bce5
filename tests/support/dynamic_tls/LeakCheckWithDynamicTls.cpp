// Ends while 200 threads each hold a dynamic TLS block of a library loaded at run time. Under
// AddressSanitizer the leak check then runs with all those blocks in place; with the test
// environment's sanitizer options it must finish and let the process exit 0. A runtime that
// misreads a block sitting 16 bytes into a page dies in its tracer instead, after the work has
// succeeded: the fault that failed passing tests at random. A thread's first small block of
// this size lands there, so here every thread's block does.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

int* (*touch)() = nullptr;
pthread_barrier_t ready;

void* HoldBlock(void*) {
    *touch() = 1;
    pthread_barrier_wait(&ready);
    for (;;) {
        pause();
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    touch = reinterpret_cast<int* (*)()>(dlsym(library, "zs_dynamic_tls_touch"));
    if (!touch) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    constexpr unsigned kThreads = 200;
    pthread_barrier_init(&ready, nullptr, kThreads + 1);
    for (unsigned i = 0; i < kThreads; ++i) {
        pthread_t id;
        if (pthread_create(&id, nullptr, HoldBlock, nullptr) != 0) {
            std::fprintf(stderr, "cannot start thread %u\n", i);
            return 2;
        }
        pthread_detach(id);
    }
    pthread_barrier_wait(&ready);
    return 0;
}
