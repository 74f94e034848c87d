# Sourced by the tests that run a whole Windows program under Wine. Call
#   wine_sandbox_enter <screen> "$0" "$@"
# first: it runs the script again in a network namespace of its own (port 8090
# is then the test's alone) and on a virtual display of its own (no other
# test's window can take its clicks), and brings loopback up. Wine opens
# sockets in its server's process, so such a test also makes a Wine prefix of
# its own, whose server then starts inside the namespace.
wine_sandbox_enter() {
    local screen=$1
    shift
    if [[ ${VELTOR_SANDBOX_NAMESPACE:-} != 1 ]]; then
        local unshare=(unshare -n)
        [[ $(id -u) -eq 0 ]] || unshare=(unshare -rn)
        exec "${unshare[@]}" env VELTOR_SANDBOX_NAMESPACE=1 "$@"
    fi
    if [[ ${VELTOR_SANDBOX_DISPLAY:-} != 1 ]]; then
        exec xvfb-run -a -s "-screen 0 $screen" env VELTOR_SANDBOX_DISPLAY=1 "$@"
    fi
    ip link set lo up
}

# Runs "$@" until it succeeds, at most `seconds` long; then `fail`, which the
# test defines.
wait_for() {
    local what=$1 seconds=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || fail "$what: not within ${seconds}s"
        sleep 0.2
    done
}

# Whether something answers HTTP on port 8090 (curl's 7: nothing listens).
listening() {
    curl -s -o /dev/null "http://127.0.0.1:8090/"
    [[ $? -ne 7 ]]
}
