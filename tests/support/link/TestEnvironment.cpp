// Linked into every test program: before anything starts, point the program
// at the test home and at drivers that need no display or sound card, so a
// test never touches the user's own settings or player files, whether it is
// run by ctest or by hand. Each run of a program has a settings folder of its
// own, removed when it ends: a setting one run saves (the draw detail, the
// screen-dump counter) never changes the outcome of the next, nor of a
// program running beside it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

struct TestEnvironment {
    std::string settings;
    pid_t owner = getpid();

    TestEnvironment()
    {
        std::error_code ignored;
        std::filesystem::create_directories(QK_TEST_HOME, ignored);
        char folder[] = QK_TEST_HOME "/config-XXXXXX";
        if (mkdtemp(folder)) settings = folder;
        setenv("XDG_CONFIG_HOME", settings.empty() ? QK_TEST_HOME "/config" : settings.c_str(), 1);
        setenv("XDG_DATA_HOME", QK_TEST_HOME "/data", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        // Mesa's software rasteriser draws on the calling thread: ctest runs
        // many programs side by side, and LeakSanitizer's scan at exit, which
        // stops every thread, now and then crashed while its threads ran.
        setenv("LP_NUM_THREADS", "0", 0);
        // For the same reason no shader-cache thread: the cache is written
        // from a thread of its own.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        // The few tests that need a real X server ask for it by name.
        const char *video = getenv("QK_TEST_VIDEODRIVER");
        setenv("SDL_VIDEODRIVER", video != nullptr ? video : "offscreen", 1);
    }
    ~TestEnvironment()
    {
        // A forked child that exits must not take its parent's folder.
        if (settings.empty() || getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(settings, ignored);
    }
};

const TestEnvironment gTestEnvironment;

} // namespace

// LeakSanitizer's scan of the threads' dynamic TLS at exit crashes now and
// then once Mesa and LLVM are loaded ("Tracer caught signal 11"). No pointer
// of ours lives in TLS, so the scan leaves TLS out; what the system libraries
// keep there for the life of the process is then theirs, listed below.
extern "C" const char *__lsan_default_options() { return "use_tls=0"; }
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libsrt-gnutls.so\n"
           "leak:libSDL2-2.0.so\n"
           "leak:add_to_global_resize\n"
           "leak:_dl_map_object_deps\n"
           "leak:_dlerror_run\n"
           "leak:_dl_exception_create\n";
}
