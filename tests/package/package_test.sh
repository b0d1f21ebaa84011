#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR - makes the Debian packages from the build as it stands
# (no second build), unpacks each into its own temporary root and checks what it holds, that the
# unpacked programs run, and what desktop-file-validate, appstreamcli, systemd-analyze and
# lintian say; as root, it also installs, removes and purges both into a throw-away root, where
# their scripts run, and checks what is left. Nothing is installed on the machine.
set -euo pipefail
build=$(realpath "$1")
src=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "package_test: $*" >&2
    exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
}
cli_deb=$(echo "$work"/out/pagewarden-cli_"$version"_*.deb)
window_deb=$(echo "$work"/out/pagewarden_"$version"_*.deb)
[ -f "$cli_deb" ] || fail "no pagewarden-cli package of version $version"
[ -f "$window_deb" ] || fail "no pagewarden package of version $version"
[ "$(ls "$work"/out/*.deb | wc -l)" -eq 2 ] || fail "more packages than two: $(ls "$work"/out)"

# --- what each package holds -----------------------------------------------------------------
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort; }
expect_files() {
    local deb=$1
    shift
    diff -u <(printf '%s\n' "$@" | sort) <(files_of "$deb") >&2 ||
        fail "$(basename "$deb") does not hold exactly the files expected"
}
expect_files "$cli_deb" \
    /usr/bin/pagewarden-cli \
    /usr/share/man/man1/pagewarden-cli.1.gz \
    /usr/share/bash-completion/completions/pagewarden-cli \
    /lib/systemd/system/pagewarden-watch@.service \
    /usr/share/doc/pagewarden-cli/copyright \
    /usr/share/doc/pagewarden-cli/changelog.gz \
    /usr/share/doc/pagewarden-cli/example.conf
icons=()
for size in 16 24 32 48 64 128 256; do
    icons+=("/usr/share/icons/hicolor/${size}x${size}/apps/pagewarden.png")
done
expect_files "$window_deb" \
    /usr/bin/pagewarden \
    /usr/share/man/man1/pagewarden.1.gz \
    /usr/share/applications/pagewarden.desktop \
    /usr/share/icons/hicolor/scalable/apps/pagewarden.svg "${icons[@]}" \
    /usr/share/metainfo/io.pagewarden.Pagewarden.metainfo.xml \
    /usr/share/doc/pagewarden/copyright \
    /usr/share/doc/pagewarden/changelog.gz
dpkg-deb -c "$cli_deb" | grep -qE '^drwxr-xr-x root/root .* \./var/lib/pagewarden/$' ||
    fail "pagewarden-cli does not create /var/lib/pagewarden/ as root, mode 0755"

field() { dpkg-deb -f "$1" "$2"; }
cli_depends=$(field "$cli_deb" Depends)
grep -q 'libqt6core6' <<<"$cli_depends" && grep -q 'libpcre2-8-0' <<<"$cli_depends" ||
    fail "pagewarden-cli depends on: $cli_depends"
! grep -qiE 'widgets|gui|libx|xcb|opengl' <<<"$cli_depends" ||
    fail "pagewarden-cli pulls in a desktop stack: $cli_depends"
grep -qF "pagewarden-cli (= $version)" <<<"$(field "$window_deb" Depends)" ||
    fail "pagewarden does not depend on pagewarden-cli of its version"
grep -q 'fonts-noto-cjk' <<<"$(field "$window_deb" Recommends)" ||
    fail "pagewarden does not recommend fonts-noto-cjk"
[ "$(field "$cli_deb" Version)" = "$version" ] || fail "package version is not $version"

# --- the unpacked programs -------------------------------------------------------------------
dpkg-deb -x "$cli_deb" "$work/cli"
dpkg-deb -x "$window_deb" "$work/window"
cli=$work/cli/usr/bin/pagewarden-cli
[ "$("$cli" --version)" = "pagewarden-cli $version" ] ||
    fail "pagewarden-cli --version: $("$cli" --version)"
window_version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/window/usr/bin/pagewarden" --version)
[ "$window_version" = "pagewarden $version" ] || fail "pagewarden --version: $window_version"

cp -r "$src/examples/infected-site" "$work/site"
export PAGEWARDEN_REGISTRY=$work/registry.reg XDG_CONFIG_HOME=$work/config
found=$("$cli" search "$work/site") || fail "the unpacked pagewarden-cli found nothing"
grep -qx "$work/site/index.html" <<<"$found" || fail "search from the package: $found"
[ "$found" = "$("$build/cli/pagewarden-cli" search "$work/site")" ] ||
    fail "the unpacked pagewarden-cli finds other files than the build's"

# --- installed and purged in a throw-away root ---------------------------------------------
# dpkg runs the maintainer scripts chrooted into the root, so it holds a shell and the programs
# they use, with their libraries; systemctl and deb-systemd-invoke are stand-ins that note each
# call, so no systemd is ever asked anything. As on a real system, the shared folders the
# packages install into (/lib, /usr/share/man/man1, ...) belong to a package already installed,
# so that dpkg keeps them.
root=$work/root
root_copy() {
    local path dir
    for path in "$@" $(ldd "$@" | grep -oE '/[^ :]+' | sort -u); do
        # The host's own folder links (/bin -> usr/bin) are in the root as well.
        dir=$(realpath "$(dirname "$path")")
        mkdir -p "$root$dir"
        cp -L "$path" "$root$dir/$(basename "$path")"
    done
}
shared_folders() {
    local deb
    for deb in "$cli_deb" "$window_deb"; do
        dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {print $6}' | sed 's|^\./|/|; s|/$||'
    done | grep -v -e '^$' -e pagewarden | sort -u
}
make_root() {
    rm -rf "$root"
    mkdir -p "$root"/{dev,etc,run,tmp,var/log} "$root"/var/lib/dpkg/{info,updates,triggers}
    mknod -m 666 "$root/dev/null" c 1 3
    touch "$root/var/lib/dpkg/available" "$root/calls"
    local d folders
    for d in bin sbin lib lib32 lib64; do
        if [ -L "/$d" ]; then
            ln -s "$(readlink "/$d")" "$root/$d"
            mkdir -p "$root/$(readlink "/$d")"
        fi
    done
    folders=$(shared_folders)
    for d in $folders; do mkdir -p "$root$d"; done
    printf '/.\n%s\n' "$folders" >"$root/var/lib/dpkg/info/base-folders.list"
    printf '%s\n' 'Package: base-folders' 'Status: install ok installed' 'Maintainer: nobody' \
        'Architecture: all' 'Version: 1' 'Description: the shared folders' \
        >"$root/var/lib/dpkg/status"
    root_copy /bin/sh "$(command -v rm)" "$(command -v rmdir)" "$(command -v mkdir)"
    local tool
    for tool in systemctl deb-systemd-invoke; do
        printf '#!/bin/sh\necho "%s $*" >>/calls\n' "$tool" >"$root/usr/bin/$tool"
        chmod 755 "$root/usr/bin/$tool"
    done
}
# Every path in the root but dpkg's own database and the record of calls.
root_listing() { (cd "$root" && find . ! -path './var/lib/dpkg*' ! -path ./calls | sort); }
in_root_dpkg() { dpkg --root="$root" --log="$work/dpkg.log" --force-depends "$@" >>"$work/dpkg.out" 2>&1 ||
    { cat "$work/dpkg.out" >&2; fail "dpkg $*"; }; }
status_of() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Status}' "$1" 2>/dev/null ||
    echo not-installed; }
expect_calls() {
    diff -u <(printf '%s' "$1") "$root/calls" >&2 || fail "$2: other systemd calls than expected"
    : >"$root/calls"
}
# With systemd running, a site is described, enabled at boot and has backups before the packages
# go; without, the packages go unused.
install_and_purge() {
    local systemd=$1 reload='' stop='' before package
    make_root
    if [ "$systemd" = running ]; then
        mkdir -p "$root/run/systemd/system"
        reload=$'systemctl --system daemon-reload\n'
        stop=$'deb-systemd-invoke stop pagewarden-watch@*.service\n'
    fi
    before=$(root_listing)
    in_root_dpkg -i "$cli_deb" "$window_deb"
    for package in pagewarden-cli pagewarden; do
        [ "$(status_of $package)" = installed ] || fail "$package is $(status_of $package)"
    done
    [ -d "$root/etc/pagewarden/watch" ] || fail "installing made no /etc/pagewarden/watch"
    expect_calls "$reload" "installing with systemd $systemd"

    local wants=$root/etc/systemd/system/multi-user.target.wants
    if [ "$systemd" = running ]; then
        echo SITE=/var/www/site >"$root/etc/pagewarden/watch/site.conf"
        mkdir -p "$wants" "$root/var/lib/pagewarden/history"
        ln -s /lib/systemd/system/pagewarden-watch@.service "$wants/pagewarden-watch@site.service"
        echo original >"$root/var/lib/pagewarden/history/backup"
    fi
    in_root_dpkg -r pagewarden pagewarden-cli
    expect_calls "$stop$reload" "removing with systemd $systemd"
    if [ "$systemd" = running ]; then
        [ -f "$root/var/lib/pagewarden/history/backup" ] || fail "removing took the backups"
    fi
    in_root_dpkg -P pagewarden pagewarden-cli
    expect_calls "$reload" "purging with systemd $systemd"
    for package in pagewarden-cli pagewarden; do
        [ "$(status_of $package)" = not-installed ] || fail "purged $package is $(status_of $package)"
    done
    [ ! -e "$root/var/lib/pagewarden" ] || fail "purging left /var/lib/pagewarden"
    if [ "$systemd" = running ]; then
        # The administrator's description of the site stays; the link to the unit does not.
        [ ! -L "$wants/pagewarden-watch@site.service" ] || fail "purging left the site enabled"
        [ -f "$root/etc/pagewarden/watch/site.conf" ] || fail "purging took a site's settings"
        rm -r "$root/etc/pagewarden"
        rmdir "$wants" "$root/etc/systemd/system" "$root/etc/systemd"
    fi
    diff -u <(echo "$before") <(root_listing) >&2 || fail "purging left files behind"
}
if [ "$(id -u)" -ne 0 ]; then
    echo "package_test: not root: no installing and purging in a throw-away root" >&2
else
    install_and_purge running
    install_and_purge "not running"
fi

# --- the checkers ----------------------------------------------------------------------------
desktop=$(desktop-file-validate "$work/window/usr/share/applications/pagewarden.desktop") ||
    fail "desktop-file-validate: $desktop"
! grep -v ': hint: ' <<<"$desktop" | grep -q . || fail "desktop-file-validate: $desktop"
appstreamcli validate --no-net --no-color \
    "$work/window/usr/share/metainfo/io.pagewarden.Pagewarden.metainfo.xml" >&2 ||
    fail "appstreamcli validate failed"
# A template is verified through an instance of it; the manual page is not installed here.
mkdir "$work/units"
cp "$work/cli/lib/systemd/system/pagewarden-watch@.service" "$work/units/"
ln -s pagewarden-watch@.service "$work/units/pagewarden-watch@site.service"
systemd-analyze verify --man=no "$work/units/pagewarden-watch@site.service" >&2 ||
    fail "systemd-analyze verify failed"
lintian --fail-on error,warning "$cli_deb" "$window_deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian reports errors or warnings"
}
echo "package_test: pagewarden-cli and pagewarden $version are fine"
