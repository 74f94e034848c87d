# Sourced by the project's scripts and test scripts, right after `set -e`: a
# command that fails and so ends the script names itself in one line on
# standard error, so a failed run always says why. The line comes from the
# script's own process only, not again from each command substitution around
# the command that failed.
veltor_say_why() {
    [[ $BASHPID == "$$" ]] || return 0
    local command=${4%%$'\n'*}
    [[ $command == "$4" ]] || command+=" …"
    echo "FAIL: ${2##*/}:$3: \"$command\" ended with $1" >&2
}
set -E
trap 'veltor_say_why $? "${BASH_SOURCE[0]}" $LINENO "$BASH_COMMAND"' ERR
