// Annotations that let clang's -Wthread-safety check which lock guards what:
// a field marked GUARDED_BY(mMutex) may be touched only while mMutex is held,
// a function marked REQUIRES(mMutex) only be called with it held. Compilers
// without the attributes (GCC, the Windows cross build) see nothing.
#ifndef QOR_PLATFORM_SUPPORT_THREAD_ANNOTATIONS_H_
#define QOR_PLATFORM_SUPPORT_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define QOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QOR_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks; `name` appears in the warnings.
#ifndef CAPABILITY
#define CAPABILITY(name) QOR_THREAD_ANNOTATION(capability(name))
#endif

// A class whose objects hold a lock from construction to destruction.
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY QOR_THREAD_ANNOTATION(scoped_lockable)
#endif

// A field that is read and written only while the lock is held.
#ifndef GUARDED_BY
#define GUARDED_BY(x) QOR_THREAD_ANNOTATION(guarded_by(x))
#endif

// A pointer whose target is read and written only while the lock is held.
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) QOR_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

// A function that its caller calls with the locks held.
#ifndef REQUIRES
#define REQUIRES(...) QOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif

// A function that its caller calls without the locks: it takes them itself.
#ifndef EXCLUDES
#define EXCLUDES(...) QOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

// A function that returns with the locks held (with no argument: the object).
#ifndef ACQUIRE
#define ACQUIRE(...) QOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif

// A function that returns with the locks released (with no argument: the object).
#ifndef RELEASE
#define RELEASE(...) QOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif

// A function that checks, or knows, that the calling thread holds the lock;
// the analysis takes it as held from there on.
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) QOR_THREAD_ANNOTATION(assert_capability(x))
#endif

// A function whose body the analysis skips: the lock primitives themselves.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS QOR_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

#endif  // QOR_PLATFORM_SUPPORT_THREAD_ANNOTATIONS_H_
