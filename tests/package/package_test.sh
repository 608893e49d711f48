#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it as a user would, checks that
# every file is where its tool looks, and removes it again, leaving nothing behind.
# Usage: tests/package/package_test.sh [BUILD_DIR]   (needs root, or sudo)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
failures=0

fail() {
    echo "package test: FAILED: $*" >&2
    failures=$((failures + 1))
}

status_of() { dpkg-query -W -f='${db:Status-Status}' quillbatch 2>/dev/null || echo not-installed; }

apt() {
    # Another apt or dpkg run on this machine holds the lock for a while: wait for it.
    $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"
}

# The test installs and removes the package: one that someone installed on purpose is not
# the test's to remove.
if [ "$(status_of)" != not-installed ]; then
    echo "package test: quillbatch is installed on this machine ($(status_of));" \
        "remove it first (apt-get purge quillbatch)" >&2
    exit 1
fi

# The optimised build with the hardening flags may warn where the test build does not: a
# warning fails here as it does there.
deb=$("$top/scripts/package" "${1:-$top/build-package}" -DQB_WERROR=ON | tail -n 1)
version=$(dpkg-deb --field "$deb" Version)
echo "package test: $deb"

# Lintian's errors fail the test; its warnings are shown.
lintianStatus=0
lintianOutput=$(lintian --fail-on error "$deb" 2>&1) || lintianStatus=$?
grep -v '^running with root privileges' <<<"$lintianOutput" || true
[ "$lintianStatus" -eq 0 ] || fail "lintian reports an error"
packaged() { dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ".$1"; }
changelogVersion=$(packaged /usr/share/doc/quillbatch/changelog.gz | gzip -dc |
    dpkg-parsechangelog -l - -S Version)
[ "$changelogVersion" = "$version" ] ||
    fail "the changelog's last entry is $changelogVersion, the package is $version"
# Read whole before grep, whose early exit would otherwise break the pipe under pipefail.
metainfo=$(packaged /usr/share/metainfo/example.qb.quillbatch.metainfo.xml)
grep -q "<release version=\"$version\"" <<<"$metainfo" ||
    fail "the metadata lists no release $version"

# A dependency that apt would have to bring in would stay behind after the purge.
others=$(apt-get install -s --no-install-recommends "$deb" | awk '/^Inst / && $2 != "quillbatch"')
if [ -n "$others" ]; then
    echo "package test: installing would bring in other packages:" >&2
    echo "$others" >&2
    exit 1
fi

purge() { [ "$(status_of)" = not-installed ] || apt purge quillbatch >/dev/null; }
trap purge EXIT
apt install --no-install-recommends "$deb" >/dev/null

# The program.
[ "$(/usr/bin/quillbatch --version)" = "quillbatch $version" ] ||
    fail "the installed program says \"$(/usr/bin/quillbatch --version)\", the package is $version"

# The manual page, found as man finds it, and rendered without a complaint.
page=$(man -w quillbatch 2>/dev/null || true)
[ "$page" = /usr/share/man/man1/quillbatch.1.gz ] || fail "man -w quillbatch finds \"$page\""
if [ -f "$page" ]; then
    complaints=$(zcat "$page" | groff -man -Tutf8 -ww 2>&1 >/dev/null)
    [ -z "$complaints" ] || fail "groff complains about the manual page: $complaints"
    grep -q "^\.TH .*\"quillbatch $version\"" <<<"$(zcat "$page")" ||
        fail "the manual page does not name version $version"
fi

# The completion, loaded on demand by bash-completion from where it looks, run on a folder
# with one subfolder and one file. Each case: the words typed, then what is offered.
completions=$(pkg-config --variable=completionsdir bash-completion)
[ -f "$completions/quillbatch" ] || fail "no completion in $completions"
scratch=$(mktemp -d)
mkdir "$scratch/pictures"
touch "$scratch/nightly.txt"
while IFS='|' read -r typed expected; do
    offered=$(
        cd "$scratch" || exit 1
        bash -c '
            source /usr/share/bash-completion/bash_completion
            __load_completion quillbatch || exit 1
            read -ra COMP_WORDS <<<"$1"
            [[ $1 == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$1 COMP_POINT=${#1}
            _quillbatch quillbatch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$typed" 2>&1
    ) || true
    [ "$offered" = "$expected" ] ||
        fail "completing \"$typed\" offers \"$offered\", not \"$expected\""
done <<'CASES'
quillbatch --de|--dest
quillbatch --qu|--queue --quiet --quit
quillbatch --dest |pictures
quillbatch -d |pictures
quillbatch --ret|--retries
quillbatch --ref|--referer
quillbatch --timeout |
quillbatch --queue |nightly.txt pictures
quillbatch --digits 1|1
quillbatch --ca-file |nightly.txt pictures
quillbatch --proxy |
quillbatch --pro|--proxy
quillbatch --sequence http://a/b |
quillbatch --sequence http://a/b img -1 9 .jpg --dig|--digits
CASES
rm -rf "$scratch"

# The metadata, found by AppStream among the installed software (a cache of the test's own,
# so the system's is left alone), and the menu entry it points to.
cache=$(mktemp -d)
found=$(appstreamcli get --no-cache --cachepath "$cache" example.qb.quillbatch 2>&1 || true)
rm -rf "$cache"
grep -q '^Identifier: example.qb.quillbatch \[desktop-application\]' <<<"$found" ||
    fail "appstreamcli does not find the installed metadata: $found"
appstreamcli validate --no-net /usr/share/metainfo/example.qb.quillbatch.metainfo.xml >/dev/null ||
    fail "the installed metadata does not validate"
desktop-file-validate /usr/share/applications/example.qb.quillbatch.desktop ||
    fail "the installed menu entry does not validate"

# The queue files' type, known to the MIME database and offered to the menu entry once the
# package's triggers have run.
grep -qx 'application/x-quillbatch-queue:\*\.qbq' <(cut -d: -f2,3 /usr/share/mime/globs2) ||
    fail "the MIME database has no *.qbq"
grep -q '^application/x-quillbatch-queue=.*example\.qb\.quillbatch\.desktop' \
    /usr/share/applications/mimeinfo.cache || fail "the menu entry is not offered for queue files"

# The browser bridge, named by both manifests where the browsers look, answers a message it
# refuses without starting anything; the Chromium manifest lets in the extension that the
# key of the shipped extension makes.
bridge=/usr/libexec/quillbatch/quillbatch-bridge
for manifest in /usr/lib/mozilla/native-messaging-hosts/example.qb.quillbatch.json \
    /etc/chromium/native-messaging-hosts/example.qb.quillbatch.json; do
    named=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["path"])' \
        "$manifest" 2>&1) || named="(not JSON: $named)"
    [ "$named" = "$bridge" ] || fail "$manifest names \"$named\", not $bridge"
done
reply=$(python3 -c '
import json, struct, subprocess, sys
message = json.dumps({"urls": ["file:///etc/passwd"]}).encode()
out = subprocess.run([sys.argv[1]], input=struct.pack("=I", len(message)) + message,
                     capture_output=True, timeout=30).stdout
print(json.loads(out[4:4 + struct.unpack("=I", out[:4])[0]]))' "$bridge" 2>&1) || true
grep -q "'ok': False" <<<"$reply" || fail "the bridge answers \"$reply\" to a file: address"
extension=/usr/share/quillbatch/webextension
id=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["key"])' \
    "$extension/manifest.json" | base64 -d | sha256sum | cut -c1-32 | tr 0-9a-f a-p)
grep -q "\"chrome-extension://$id/\"" \
    /etc/chromium/native-messaging-hosts/example.qb.quillbatch.json ||
    fail "the Chromium manifest does not let in the extension $id"
for file in manifest.json background.js quillbatch.png; do
    [ -f "$extension/$file" ] || fail "the extension has no $file"
done

# Removed, nothing of it stays: neither its files nor its record.
trap - EXIT
apt purge quillbatch >/dev/null
[ "$(status_of)" = not-installed ] || fail "after the purge, dpkg says quillbatch is $(status_of)"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then fail "$path is still there after the purge"; fi
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -tf - | grep -v '/$' | sed 's|^\.||')
[ ! -e /usr/share/doc/quillbatch ] || fail "/usr/share/doc/quillbatch is still there"

if [ "$failures" -gt 0 ]; then
    echo "package test: $failures check(s) failed" >&2
    exit 1
fi
echo "package test: passed"
