/*
 * Puts Clang's thread-safety attributes behind short macros that all expand through
 * TACEMO_THREAD_ANNOTATION, so lock rules stand in the declarations and cost nothing at run time.
 */
#pragma once

// Clang's thread-safety attributes; nothing under GCC. The lint pass
// (./tacemo lint) checks them with -Wthread-safety.
#if defined(__clang__)
#define TACEMO_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument vanishes unread, so a misspelt lock name in an annotation shows up only when Clang
// compiles the code.
#define TACEMO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TACEMO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TACEMO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TACEMO_THREAD_ANNOTATION(guarded_by(x))
// Guards what the pointer points to; the pointer itself needs GUARDED_BY.
#define PT_GUARDED_BY(x) TACEMO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) TACEMO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) TACEMO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) TACEMO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TACEMO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TACEMO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TACEMO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TACEMO_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS TACEMO_THREAD_ANNOTATION(no_thread_safety_analysis)
