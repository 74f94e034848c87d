# Sourced where a Wine prefix must scan as a Windows PC does. Windows looks for
# TWAINDSM.DLL in the system folder (64-bit programs find nothing else) and,
# for 32-bit programs, TWAIN_32.DLL in the Windows folder; Wine ships its DSM
# as system32\twain_32.dll only. Its own DSM under those names will do.
#
#   wine_install_dsm <prefix> x64|x86

wine_install_dsm() {
    local prefix=$1 arch=$2
    local windows=$prefix/drive_c/windows
    if [[ $arch == x64 ]]; then
        cp "$windows/system32/twain_32.dll" "$windows/system32/twaindsm.dll"
        return
    fi
    # The 32-bit one: SysWOW64 in a 64-bit prefix, system32 in a 32-bit one.
    local dsm=$windows/syswow64/twain_32.dll
    [[ -f $dsm ]] || dsm=$windows/system32/twain_32.dll
    cp "$dsm" "$windows/twain_32.dll"
}
