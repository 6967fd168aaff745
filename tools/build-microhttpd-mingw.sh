#!/usr/bin/env bash
# Builds libmicrohttpd (the status page's HTTP server) as a static library for
# each Windows target, from Debian's own source package of it: Debian ships no
# MinGW build. Does nothing for a target whose library is already built.
#   tools/build-microhttpd-mingw.sh BUILD_DIR [TRIPLET...]
# leaves BUILD_DIR/mhd-<cpu>/{include/microhttpd.h,lib/libmicrohttpd.a}.
set -euo pipefail

build=$(mkdir -p "${1:?usage: build-microhttpd-mingw.sh BUILD_DIR [TRIPLET...]}" && cd "$1" && pwd)
shift
triplets=("$@")
[ ${#triplets[@]} -gt 0 ] || triplets=(i686-w64-mingw32 x86_64-w64-mingw32)

prefixOf() { echo "$build/mhd-${1%%-*}"; }

wanted=()
for t in "${triplets[@]}"; do
    [ -f "$(prefixOf "$t")/lib/libmicrohttpd.a" ] || wanted+=("$t")
done
[ ${#wanted[@]} -eq 0 ] && exit 0

# apt-get source needs the archive's source lists: the same mirrors and
# suites as the binary ones, in a file of our own. apt checks the .dsc and
# the tarballs against the signed index, as for any package.
srcList=/etc/apt/sources.list.d/skyrelay-src.sources
addSourceLists() {
    [ -f "$srcList" ] && return 0
    local f tmp
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$srcList" ] && sed -n '/^Types:/s/^Types:.*/Types: deb-src/;p' "$f" >>"$tmp" && echo >>"$tmp"
    done
    if [ ! -s "$tmp" ] && [ -f /etc/apt/sources.list ]; then
        # One-line lists: each "deb" line again as "deb-src", in deb822 form.
        awk '$1 == "deb" { opts=""; i=2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i+1);
             for (j = i + 2; j <= NF; j++) printf " %s", $j; printf "\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n" }' \
            /etc/apt/sources.list >"$tmp"
    fi
    install -m 644 "$tmp" "$srcList"
    rm -f "$tmp"
    apt-get update -q >/dev/null
}

# The Debian source, unpacked with Debian's patches applied, once for all targets.
src="$build/mhd-src"
fetchSource() {
    local dir
    dir=$(find "$src" -maxdepth 1 -type d -name 'libmicrohttpd-*' 2>/dev/null | head -n1)
    if [ -n "$dir" ] && [ -f "$dir/configure" ]; then echo "$dir"; return; fi
    addSourceLists
    rm -rf "$src" && mkdir -p "$src"
    chown _apt "$src" 2>/dev/null || true   # apt's own user fetches into it, sandboxed
    # The version of the Linux build's libmicrohttpd-dev, when the machine has one.
    local version pkg=libmicrohttpd
    version=$(dpkg-query -W -f='${Version}\n' libmicrohttpd-dev 2>/dev/null | head -n1 || true)
    [ -n "$version" ] && pkg="libmicrohttpd=$version"
    (cd "$src" && apt-get source -q "$pkg" >/dev/null)
    find "$src" -maxdepth 1 -type d -name 'libmicrohttpd-*' | head -n1
}

# As few features as the status page needs: GET over plain HTTP, no TLS, no
# authentication, no form parsing, no upgrade; Windows threads; the library's
# own directory alone is built.
buildOne() {
    local triplet=$1 source=$2 prefix work
    prefix=$(prefixOf "$triplet")
    work="$build/mhd-build-${triplet%%-*}"
    rm -rf "$work" "$prefix" && mkdir -p "$work"
    (cd "$work" && "$source/configure" -q -C --host="$triplet" --prefix="$prefix" \
        --enable-static --disable-shared --with-threads=auto \
        --disable-https --without-gnutls --disable-doc --disable-examples --disable-curl --disable-nls \
        --disable-postprocessor --disable-dauth --disable-bauth --disable-httpupgrade \
        --disable-sendfile --disable-messages --disable-thread-names --disable-asserts \
        CFLAGS="-O2" >/dev/null)
    make -s -C "$work/src/microhttpd" -j "$(nproc)" >/dev/null
    mkdir -p "$prefix/include" "$prefix/lib"
    cp "$work/src/microhttpd/.libs/libmicrohttpd.a" "$prefix/lib/"
    cp "$source/src/include/microhttpd.h" "$prefix/include/"
    rm -rf "$work"
    echo "build-microhttpd-mingw: $prefix/lib/libmicrohttpd.a"
}

source=$(fetchSource)
[ -n "$source" ] || { echo "build-microhttpd-mingw: no libmicrohttpd source from apt" >&2; exit 1; }
# The targets' configure runs are one process each: side by side on the cores.
pids=()
for t in "${wanted[@]}"; do
    buildOne "$t" "$source" &
    pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
