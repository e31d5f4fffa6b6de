#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The checks CI runs on the Debian package: builds it (scripts/package.sh),
# then lintian with no error and no warning (informational tags are listed,
# not failed), desktop-file-validate on the desktop entry and appstreamcli
# validate on the AppStream metainfo, both as installed into a temporary root
# with dpkg; last it asks both installed programs for --version and --help.
# Exits non-zero at the first check that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh >/dev/null
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)"
deb="build/release/ondrel_${version}_$(dpkg --print-architecture).deb"

echo "== lintian $deb"
lintian --display-info --fail-on error,warning "$deb"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
# An install of its own: dpkg's database in the temporary root, which holds
# none of the package's dependencies (they are this machine's).
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# Its complaints about the missing dependencies are shown only when it fails.
if ! said="$(dpkg --force-not-root --force-depends --root="$root" -i "$deb" 2>&1)"; then
    echo "$said" >&2
    exit 1
fi

echo "== desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/io.example.ondrel.desktop"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.example.ondrel.metainfo.xml"
# The metainfo with what it names in the tree: the desktop entry, the icon.
appstreamcli validate-tree --no-net "$root"

# Both link only the system's libraries (dpkg-shlibdeps names them), so they
# run from the temporary root as they are.
echo "== the installed programs"
for program in ondrel ondrel-player; do
    out="$("$root/usr/bin/$program" --version)"
    [ "$out" = "$program $version" ] || {
        echo "$program --version said \"$out\", not \"$program $version\"" >&2
        exit 1
    }
    help="$("$root/usr/bin/$program" --help)"
    grep -q "^Usage: $program " <<<"$help" || {
        echo "$program --help printed no usage line" >&2
        exit 1
    }
    echo "$out; --help"
done
echo "Package checks passed: $deb"
