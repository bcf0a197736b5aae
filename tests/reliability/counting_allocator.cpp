// SPDX-License-Identifier: MIT
// No standard header that declares the malloc family is included here: the
// replacements below would clash with its declarations.
#include "counting_allocator.h"

#include <cerrno>
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VIDID_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VIDID_SANITIZED 1
#endif
#endif

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void Count() {
    if (counting) ++allocations;
}

}  // namespace

#if defined(VIDID_SANITIZED)

// The sanitizer's allocator serves malloc and new alike and calls this hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {
void OnMalloc(const volatile void *, std::size_t) { Count(); }
void OnFree(const volatile void *) {}
[[maybe_unused]] const bool hooked =
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}  // namespace

#else

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);

void *malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, std::size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
void *memalign(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **pointer, std::size_t alignment, std::size_t size) {
    Count();
    *pointer = __libc_memalign(alignment, size);
    return *pointer != nullptr ? 0 : ENOMEM;
}
void free(void *pointer) { __libc_free(pointer); }
}

namespace {
void *New(std::size_t size) {
    Count();
    if (void *pointer = __libc_malloc(size == 0 ? 1 : size)) return pointer;
    throw std::bad_alloc();
}
void *NewAligned(std::size_t size, std::align_val_t alignment) {
    Count();
    if (void *pointer =
            __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
}  // namespace

void *operator new(std::size_t size) { return New(size); }
void *operator new[](std::size_t size) { return New(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    Count();
    return __libc_malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    Count();
    return __libc_malloc(size == 0 ? 1 : size);
}
void *operator new(std::size_t size, std::align_val_t alignment) {
    return NewAligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return NewAligned(size, alignment);
}
void operator delete(void *pointer) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer) noexcept { __libc_free(pointer); }
void operator delete(void *pointer, std::size_t) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer, std::size_t) noexcept { __libc_free(pointer); }
void operator delete(void *pointer, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete(void *pointer, std::size_t, std::align_val_t) noexcept {
    __libc_free(pointer);
}
void operator delete[](void *pointer, std::size_t, std::align_val_t) noexcept {
    __libc_free(pointer);
}

#endif

namespace vidid::reliability {

void StartCounting() {
    allocations = 0;
    counting = true;
}

std::size_t StopCounting() {
    counting = false;
    return allocations;
}

}  // namespace vidid::reliability
