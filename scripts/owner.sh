# Sourced by the scripts that write into the checkout (build directories, the sample board,
# fuzzing output). Root running them in a checkout that another user owns installs the
# packages as root and does the rest as that user, so that nothing in the checkout ends up
# owned by root and the user's next run can still write there.

checkout_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# True when root runs in a checkout that someone else owns (the owner of its top directory).
root_in_users_checkout() {
    [ "$(id -u)" -eq 0 ] && [ "$(stat -c %u "$checkout_top")" -ne 0 ]
}

# Sets owner_command to the words that run a command as the checkout's owner: that user's
# ids, groups and home, the rest of the environment as it is (NURVAK_WERROR and the like).
set_owner_command() {
    local uid gid entry name home groups=--clear-groups
    uid=$(stat -c %u "$checkout_top")
    gid=$(stat -c %g "$checkout_top")
    name=$uid
    home=$checkout_top
    if entry=$(getent passwd "$uid"); then
        IFS=: read -r name _ _ gid _ home _ <<<"$entry"
        groups=--init-groups
    fi
    owner_name=$name
    owner_command=(env HOME="$home" USER="$name" LOGNAME="$name"
        setpriv --reuid="$uid" --regid="$gid" "$groups" --)
}

# Called with the script's arguments right after its scripts/deps.sh: in another user's
# checkout, root goes on as that user (the packages are in place now) with the same script,
# which replaces this run.
continue_as_checkout_owner() {
    root_in_users_checkout || return 0
    set_owner_command
    echo "The packages are installed; going on as $owner_name, who owns this checkout." >&2
    exec "${owner_command[@]}" "$checkout_top/scripts/${0##*/}" "$@"
}
