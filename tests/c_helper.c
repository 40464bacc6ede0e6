/* What the tests need from C: a call made with only so much C stack left, on
 * this thread's stack or on a stack of its own entered with makecontext, and
 * a C library's callback thread, which makes a new thread state for each
 * callback, and an object's clear slot called as the collector calls it.
 * Loaded with ctypes (toolbox.c_helper). */
#define _GNU_SOURCE
#include <Python.h>
#include <alloca.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/mman.h>
#include <ucontext.h>

/* The lowest address of this thread's stack, as the thread library gives it. */
static uintptr_t thread_stack_low(void) {
    pthread_attr_t attributes;
    void *low = NULL;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return (uintptr_t)low;
}

/* callable() with `left` bytes of stack above `low`, the pages in between
 * touched from the top down (the main thread's stack grows as it is touched). */
static __attribute__((noinline)) PyObject *call_at(PyObject *callable, uintptr_t low, size_t left) {
    volatile char here = 0;
    const uintptr_t top = (uintptr_t)&here;
    if (top <= low + left) return PyObject_CallNoArgs(callable);
    const size_t burnt = top - low - left;
    volatile char *block = alloca(burnt);
    for (size_t at = burnt; at > 0; at = at > 4096 ? at - 4096 : 0) block[at - 1] = here;
    return PyObject_CallNoArgs(callable);
}

/* callable() with `left` bytes left on this thread's stack. */
PyObject *call_with_stack_left(PyObject *callable, size_t left) {
    return call_at(callable, thread_stack_low(), left);
}

static ucontext_t caller_context, fiber_context;
static PyObject *fiber_callable, *fiber_result;
static uintptr_t fiber_low;
static size_t fiber_left;

static void fiber_main(void) {
    fiber_result = call_at(fiber_callable, fiber_low, fiber_left);
}

/* callable() on a stack of `size` bytes of its own (a guard page below it),
 * with `left` bytes of it left. */
PyObject *call_on_fiber(PyObject *callable, size_t size, size_t left) {
    const size_t page = 4096;
    char *block = mmap(NULL, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
    if (block == MAP_FAILED) return PyErr_NoMemory();
    mprotect(block, page, PROT_NONE);
    getcontext(&fiber_context);
    fiber_context.uc_stack.ss_sp = block + page;
    fiber_context.uc_stack.ss_size = size;
    fiber_context.uc_link = &caller_context;
    fiber_callable = callable;
    fiber_low = (uintptr_t)(block + page);
    fiber_left = left;
    makecontext(&fiber_context, fiber_main, 0);
    swapcontext(&caller_context, &fiber_context);
    munmap(block, size + page);
    return fiber_result;
}

struct callbacks {
    PyObject *callable;
    int times, failures;
    PyInterpreterState *interpreter;
};

static void *run_callbacks(void *argument) {
    struct callbacks *job = argument;
    for (int i = 0; i < job->times; ++i) {
        PyThreadState *state = PyThreadState_New(job->interpreter);
        PyEval_RestoreThread(state);
        PyObject *result = PyObject_CallNoArgs(job->callable);
        if (result == NULL) {
            PyErr_Print();
            job->failures++;
        }
        Py_XDECREF(result);
        PyThreadState_Clear(state);
        PyThreadState_DeleteCurrent();
    }
    return NULL;
}

/* Called without the interpreter lock: callable() `times` over from a new
 * thread, each time with a new thread state; how many calls failed, or -1. */
int call_back_from_new_thread(PyObject *callable, int times) {
    struct callbacks job = {callable, times, 0, PyInterpreterState_Main()};
    pthread_t thread;
    if (pthread_create(&thread, NULL, run_callbacks, &job) != 0) return -1;
    pthread_join(thread, NULL);
    return job.failures;
}

/* The clear slot of the object's type, called as the collector calls it. */
int clear_object(PyObject *object) {
    return Py_TYPE(object)->tp_clear(object);
}
