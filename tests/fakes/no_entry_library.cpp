// A loadable library without DSM_Entry, for the manager's failed-load path. Its
// Windows build has no export with ordinal 1 either (no_entry_library.def).
#ifdef _WIN32
#define NO_ENTRY_EXPORT
#else
#define NO_ENTRY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NO_ENTRY_EXPORT int veltor_not_a_dsm()
{
    return 1;
}
