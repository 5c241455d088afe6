#!/usr/bin/env bash
# Checks the programs as they are laid out for running:
#
#   check-tree.sh install <source dir> <build dir> "<runtime programs>" "<all installed programs>"
#       `cmake --install` into a temporary prefix; every runtime program is there and every
#       program of build/bin is installed by some component; every ELF file finds its libraries;
#       no installed file holds a path of the source or build tree; the desktop entries and the
#       MIME package are valid; the file provider's session start (bus service file, user unit,
#       autostart entry) names the installed program; the installed FerrowOSX and
#       FerrowUnarchiver run from there.
#   check-tree.sh build <build dir>
#       FerrowOSX started from build/bin, with none of the development overrides, finds its
#       files and registers the launcher beside it as its login item.
set -euo pipefail

fail() {
    echo "check-tree: $*" >&2
    exit 1
}

# A bound of $1 seconds times FERROW_TEST_TIME_SCALE, below 100 s unless the bound is longer
# (as the test programs' bounds: tests/testing/TimeScale.h).
scaled() {
    awk -v bound="$1" -v scale="${FERROW_TEST_TIME_SCALE:-1}" 'BEGIN {
        if (!(scale + 0 > 0)) scale = 1
        result = bound * scale
        if (result > 100) result = bound > 100 ? bound : 100
        printf "%d\n", result + 0.999
    }'
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tree.XXXXXX")
program_pid=
cleanup() {
    if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
        kill -KILL "$program_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Runs a program of `bindir` as a user would: a fresh home, offscreen, a runtime folder of its
# own (single-instance sockets), and none of the variables that point at development files.
# Called in a subshell, which becomes the program.
run_fresh() {
    local home=$1
    shift
    mkdir -p "$home/runtime"
    chmod 700 "$home/runtime"
    exec env -u FERROW_DATA_DIR -u FERROW_DATA_KEY_FILE -u FERROW_PATH_CODEC_KEY_FILE -u FERROW_HOSTS_FILE \
        -u FERROW_DEV_HOST -u FERROW_DEV_SERVICE_DEMO_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
        -u XDG_STATE_HOME -u XDG_CACHE_HOME \
        HOME="$home" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen "$@"
}

# FerrowOSX from `bindir`: on its first launch it writes its log banner and registers the
# launcher beside it as the login item; then it is asked to quit.
check_main_program() {
    local bindir=$1 home=$work/home-$2
    mkdir -p "$home"
    run_fresh "$home" "$bindir/FerrowOSX" >"$home/output.txt" 2>&1 &
    program_pid=$!
    local entry=$home/.config/autostart/com.brindlecove.FerrowOSXLauncher.desktop
    local logs=$home/.local/state/FerrowOSX/Logs
    local registered=
    for _ in $(seq 1 $(($(scaled 60) * 10))); do
        kill -0 "$program_pid" 2>/dev/null || break
        if [ -f "$entry" ] && grep -qs 'FERROW macOS: ' "$logs"/*; then
            registered=1
            break
        fi
        sleep 0.1
    done
    kill -TERM "$program_pid" 2>/dev/null || true
    local ended=
    for _ in $(seq 1 $(($(scaled 30) * 10))); do
        if ! kill -0 "$program_pid" 2>/dev/null; then
            ended=1
            break
        fi
        sleep 0.1
    done
    [ -n "$ended" ] || fail "$bindir/FerrowOSX did not quit on SIGTERM"
    program_pid=
    if [ -z "$registered" ]; then
        cat "$home/output.txt" "$logs"/* >&2 2>/dev/null || true
        fail "$bindir/FerrowOSX did not write its banner and register its login item"
    fi
    grep -qx "Exec=\"$bindir/FerrowOSXLauncher\"" "$entry" \
        || fail "the login item does not name $bindir/FerrowOSXLauncher: $(grep '^Exec=' "$entry")"
}

# How a desktop session starts the file provider, as installed in `prefix`: the session bus's
# service file names the installed program and hands the start to the user's systemd unit (a
# D-Bus service of that name, started again after a crash: systemd's own check finds it sound);
# the desktops' autostart entry, valid, calls an installed program at login.
check_session_start() {
    local prefix=$1 name=com.brindlecove.ferrow.FileProvider
    local program="$prefix/bin/FerrowFileProvider"
    local bus=$prefix/share/dbus-1/services/$name.service
    [ -f "$bus" ] || fail "no session bus service file for $name"
    [ "$(sed -n 's/^Name=//p' "$bus")" = "$name" ] || fail "${bus##*/} names another service"
    [ "$(sed -n 's/^Exec=//p' "$bus")" = "$program serve" ] \
        || fail "${bus##*/} does not start $program: $(grep '^Exec=' "$bus")"
    local unit
    unit=$(sed -n 's/^SystemdService=//p' "$bus")
    local file=$prefix/lib/systemd/user/$unit
    [ -n "$unit" ] && [ -f "$file" ] || fail "${bus##*/} names no installed user unit: \"$unit\""
    for line in "Type=dbus" "BusName=$name" "ExecStart=$program serve" "Restart=on-failure"; do
        grep -qx -- "$line" "$file" || fail "$unit lacks \"$line\""
    done
    mkdir -p "$work/systemd-runtime"
    chmod 700 "$work/systemd-runtime"
    XDG_RUNTIME_DIR=$work/systemd-runtime systemd-analyze --user verify "$file" || fail "$unit does not pass systemd-analyze verify"
    local autostart=$prefix/etc/xdg/autostart/com.brindlecove.FerrowFileProvider.desktop
    [ -f "$autostart" ] || fail "no autostart entry of the file provider"
    desktop-file-validate "$autostart" || fail "invalid autostart entry"
    local started
    started=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$autostart")
    [ -x "$prefix/bin/$started" ] || fail "the autostart entry starts \"$started\", which is not installed"
}

# FerrowUnarchiver from `bindir` extracts a pax archive beside it and ends.
check_unarchiver() {
    local bindir=$1 home=$work/home-unarchiver
    mkdir -p "$home" "$work/archive/report/inner"
    echo "contents" >"$work/archive/report/inner/file.txt"
    # The service writes only "path" and "size" records; GNU tar is told to leave out the times.
    tar --format=pax --pax-option=delete=atime,delete=ctime,delete=mtime \
        -cf "$work/report.ferrowz" -C "$work/archive/report" inner
    (cd "$work" && run_fresh "$home" timeout "$(scaled 60)" "$bindir/FerrowUnarchiver" report.ferrowz) \
        || fail "$bindir/FerrowUnarchiver failed"
    [ "$(cat "$work/report/inner/file.txt" 2>/dev/null)" = contents ] \
        || fail "$bindir/FerrowUnarchiver did not extract the archive"
}

case ${1:-} in
install)
    [ $# -eq 5 ] || fail "usage: $0 install <source> <build> <runtime programs> <all programs>"
    source=$2 build=$3
    read -r -a runtime <<<"$4"
    read -r -a installed <<<"$5"
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
        cat "$work/install.log" >&2
        fail "cmake --install failed"
    }

    for program in "${runtime[@]}"; do
        [ -x "$prefix/bin/$program" ] || fail "$program is not installed in bin"
    done
    for built in "$build"/bin/*; do
        [ -f "$built" ] && [ -x "$built" ] || continue
        name=${built##*/}
        [[ " ${installed[*]} " == *" $name "* ]] \
            || fail "build/bin/$name has no install rule (ferrow_install_program)"
    done

    while IFS= read -r -d '' file; do
        if head -c 4 "$file" | grep -q 'ELF'; then
            missing=$(ldd "$file" 2>&1 | grep 'not found' || true)
            [ -z "$missing" ] || fail "${file#"$prefix"/} does not find: $missing"
        fi
    done < <(find "$prefix" -type f -print0)

    if [ "${FERROW_CHECK_TREE_PATHS:-1}" != 0 ]; then
        for tree in "$source" "$build"; do
            found=$(grep -rlF -- "$tree" "$prefix" || true)
            [ -z "$found" ] || fail "installed files hold the path $tree: ${found//$prefix\//}"
        done
    fi

    desktop-file-validate "$prefix"/share/applications/*.desktop || fail "invalid desktop entry"
    # Docks group a program's windows under its entry by the windows' WM_CLASS, the program's
    # application name (its file name); the entry's icon is among the installed ones.
    for entry in "$prefix"/share/applications/*.desktop; do
        program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
        class=$(sed -n 's/^StartupWMClass=//p' "$entry")
        [ -n "$program" ] && [ "$class" = "${program##*/}" ] \
            || fail "${entry##*/}: StartupWMClass \"$class\" does not name its program ${program##*/}"
        icon=$(sed -n 's/^Icon=//p' "$entry")
        compgen -G "$prefix/share/icons/hicolor/*/apps/$icon.*" >/dev/null || fail "${entry##*/}: no icon \"$icon\""
    done
    update-mime-database "$prefix/share/mime" || fail "invalid MIME package"
    grep -q ':\*\.ferrowz$' "$prefix/share/mime/globs2" || fail "no MIME type for .ferrowz"
    for size in 48x48 scalable; do
        compgen -G "$prefix/share/icons/hicolor/$size/apps/com.brindlecove.FerrowOSX.*" >/dev/null \
            || fail "no $size icon of FerrowOSX"
    done

    check_session_start "$prefix"
    check_main_program "$prefix/bin" installed
    check_unarchiver "$prefix/bin"
    ;;
build)
    [ $# -eq 2 ] || fail "usage: $0 build <build>"
    check_main_program "$(cd "$2/bin" && pwd)" build
    ;;
*)
    fail "usage: $0 install|build ..."
    ;;
esac
echo "check-tree: $1 tree is fine"
