// A loadable library without DSM_Entry, for the manager's failed-load path.
extern "C" __attribute__((visibility("default"))) int veltor_not_a_dsm()
{
    return 1;
}
