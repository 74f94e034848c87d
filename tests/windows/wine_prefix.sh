# Sourced by the tests that install or sign the program under Wine, after
# wine_sandbox_enter and wine_use_arch. wine_own_prefix makes $work, a
# temporary folder holding the test's home and Wine prefix (the prefix's
# Documents folder is linked to $HOME's, so the clerk's data stays inside the
# test), and removes it with everything its Wine server runs when the test
# ends.
wine_own_prefix() {
    work=$(mktemp -d)
    export HOME=$work/home WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$HOME"
    trap wine_own_prefix_remove EXIT
}
wine_own_prefix_remove() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The registry in the view $view (/reg:64 or /reg:32) that the test sets. The
# value's data as `reg query` shows it; fails when there is no such value.
reg_value() {
    local out
    out=$(wine reg query "$1" /v "$2" "$view" 2>/dev/null | tr -d '\r') || return 1
    sed -n "s/^ *$2 \{4\}REG_[A-Z_]* \{4\}//p" <<<"$out"
}
reg_key_exists() { wine reg query "$1" "$view" >/dev/null 2>&1; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_path() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
windows_variable() { wine cmd /c echo "%$1%" | tr -d '\r'; }

run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
user_run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
session_manager_key='HKLM\System\CurrentControlSet\Control\Session Manager'

# The installed station opens the session `id` from a page's /scan.
scan_answers() {
    local answer
    answer=$(curl -s "http://127.0.0.1:8090/scan?id=$1&script=x")
    [[ $answer == 'console.log("scan open ok")' ]] || fail "/scan?id=$1 answered: $answer"
}
# A scanned page, a small grey picture, as the unsent page of session `id`
# (its folder under `sessions`); the picture is kept as $work/page.jpg.
unsent_page() {
    { printf 'P6\n64 48\n255\n'; head -c $((64 * 48 * 3)) /dev/zero | tr '\0' '\200'; } | cjpeg >"$work/page.jpg"
    cp "$work/page.jpg" "$2/$1/im0000.jpg"
}
