// Linked into every program of the sanitized build. Leaks are checked only where the leak check
// asks for it (ASAN_OPTIONS=detect_leaks=1, scripts/sanitize.sh): the programs that tests start
// in a bare environment, as cron or a setup script would, must not fail on the libraries'
// process-lifetime allocations. Whatever ASAN_OPTIONS gives overrides this.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
