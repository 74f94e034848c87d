# Sourced wherever Wine runs a build's programs. Debian's `wine` command
# starts Wine's 32-bit loader whenever wine32 is installed, and some kernels
# cannot start 32-bit programs at all; so the x64 build always goes through
# the 64-bit loader, and every Wine command of a script through the loader of
# the architecture it tests.
#
#   wine_use_arch x64|x86    # then wine, winepath and wineboot follow it

# The loader command for an architecture, as the test scripts and CMake use it.
wine_loader_for() {
    case $1 in
    x64) echo /usr/lib/wine/wine64 ;;
    x86) echo /usr/bin/wine ;; # Debian's launcher, which picks the 32-bit loader
    *)
        echo "unknown architecture: $1 (x64 or x86)" >&2
        return 2
        ;;
    esac
}

wine_use_arch() {
    VELTOR_WINE_LOADER=$(wine_loader_for "$1")
    # Wine starts the prefix's other programs with this loader too.
    if [[ $1 == x64 ]]; then
        export WINELOADER=$VELTOR_WINE_LOADER
    fi
}

wine() { "${VELTOR_WINE_LOADER:?call wine_use_arch first}" "$@"; }
# Debian's winepath and wineboot go through its `wine` command; these do not.
winepath() { wine winepath.exe "$@"; }
wineboot() { wine wineboot.exe "$@"; }
