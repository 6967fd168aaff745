#!/usr/bin/env bash
# Builds one Debian package of skyrelay around a daemon binary that is
# already built: tools/build-deb.sh ARCH DAEMON OUTDIR [WORKDIR], e.g.
#   tools/build-deb.sh arm64 build/arm64/skyrelayd . build/deb
# leaves ./skyrelay_<VERSION>_arm64.deb. The tree is laid out by hand and
# packed with dpkg-deb; Depends comes from dpkg-shlibdeps for the binary's
# own architecture, so the arm64 package asks for the arm64 libc6 and zlib1g
# it really links against.
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 amd64|arm64 DAEMON OUTDIR [WORKDIR]" >&2
    exit 2
fi
arch=$1 daemon=$2 outdir=$3
top=$(cd "$(dirname "$0")/.." && pwd)
work=${4:-$top/build/deb}
pkg=$top/packaging

case "$arch" in
    amd64) multiarch=x86_64-linux-gnu; gnu_type=x86_64-linux-gnu; strip=strip ;;
    arm64) multiarch=aarch64-linux-gnu; gnu_type=aarch64-linux-gnu; strip=aarch64-linux-gnu-strip ;;
    *) echo "build-deb: unknown architecture $arch (amd64 or arm64)" >&2; exit 2 ;;
esac
[ -x "$daemon" ] || { echo "build-deb: no daemon binary at $daemon" >&2; exit 1; }
for tool in dpkg-deb dpkg-gencontrol dpkg-shlibdeps dpkg-parsechangelog "$strip"; do
    command -v "$tool" >/dev/null || { echo "build-deb: $tool is missing (make deb installs it)" >&2; exit 1; }
done

# The binary must be the architecture it is packaged as: an amd64 daemon in
# the arm64 package would install and then fail to start on every Pi.
want_machine=$([ "$arch" = amd64 ] && echo "X86-64" || echo "AArch64")
if ! LC_ALL=C readelf -h "$daemon" | grep -q "Machine:.*$want_machine"; then
    echo "build-deb: $daemon is not an $arch ($want_machine) binary" >&2
    exit 1
fi

# The version is VERSION's; the changelog's top entry must be for it, so a
# release cannot go out with a stale changelog.
version=$(tr -d ' \n' < "$top/VERSION")
full_version=$(dpkg-parsechangelog -l "$pkg/debian/changelog" -S Version)
if [ "${full_version%-*}" != "$version" ]; then
    echo "build-deb: packaging/debian/changelog is at $full_version, VERSION says $version: add a changelog entry" >&2
    exit 1
fi

stage=$work/$arch
root=$stage/debian/skyrelay
rm -rf "$stage"
mkdir -p "$stage/debian" "$outdir"
cp "$pkg/debian/control" "$pkg/debian/changelog" "$stage/debian/"

# The files, where Debian policy puts them: a system daemon in /usr/sbin,
# its unit in /lib/systemd/system (bookworm's place), docs under /usr/share.
install -D -m 0755 "$daemon" "$root/usr/sbin/skyrelayd"
"$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/sbin/skyrelayd"
install -d -m 0755 "$root/etc/skyrelay"
for f in "$pkg"/etc/skyrelay/*; do
    install -m 0644 "$f" "$root/etc/skyrelay/"
done
install -D -m 0644 "$pkg/debian/skyrelay.service" "$root/lib/systemd/system/skyrelay.service"
install -d -m 0755 "$root/var/lib/skyrelay"
install -d -m 0755 "$root/usr/share/man/man8" "$root/usr/share/doc/skyrelay"
sed "s/@VERSION@/$version/" "$pkg/debian/skyrelayd.8" | gzip -9n > "$root/usr/share/man/man8/skyrelayd.8.gz"
gzip -9nc "$pkg/debian/changelog" > "$root/usr/share/doc/skyrelay/changelog.Debian.gz"
install -m 0644 "$pkg/debian/copyright" "$root/usr/share/doc/skyrelay/copyright"
install -D -m 0644 "$pkg/debian/lintian-overrides" "$root/usr/share/lintian/overrides/skyrelay"
chmod 0644 "$root"/usr/share/man/man8/* "$root"/usr/share/doc/skyrelay/*

# Control area: every settings file is a conffile (dpkg keeps an owner's
# edits across upgrades and asks before replacing them).
install -d -m 0755 "$root/DEBIAN"
for script in postinst prerm postrm; do
    install -m 0755 "$pkg/debian/$script" "$root/DEBIAN/$script"
done
(cd "$root" && find etc -type f | sort | sed 's|^|/|') > "$root/DEBIAN/conffiles"
chmod 0644 "$root/DEBIAN/conffiles"

# Dependencies from the binary itself, in the target architecture's terms.
export DEB_HOST_ARCH=$arch DEB_HOST_MULTIARCH=$multiarch DEB_HOST_GNU_TYPE=$gnu_type
(cd "$stage" && dpkg-shlibdeps -Tdebian/skyrelay.substvars debian/skyrelay/usr/sbin/skyrelayd)
(cd "$stage" && dpkg-gencontrol -pskyrelay -Tdebian/skyrelay.substvars -Pdebian/skyrelay \
    -DArchitecture="$arch")
(cd "$root" && find . \( -path ./DEBIAN -o -path ./etc \) -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort \
    | xargs md5sum > DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/md5sums" "$root/DEBIAN/control"

out=$outdir/skyrelay_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
echo "$out"
