#!/usr/bin/env bash
# Installs a .deb into a fresh minimal Debian 12 (debootstrap, as root) the way
# a learner would (`apt install ./velorin_*.deb`, Recommends included), then
# starts the installed server and app there and shows the menu entry's files.
# Downloads from the Debian mirror; not part of `make test`.
#   packaging/check-clean-install.sh build/velorin_0.1.0_amd64.deb [ROOT]
set -euo pipefail
DEB=$(realpath "$1")
ROOT=${2:-$(mktemp -d /tmp/velorin-clean-XXXXXX)}
MIRROR=${MIRROR:-http://deb.debian.org/debian}

if [ ! -x "$ROOT/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$ROOT" "$MIRROR"
fi
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" || true; done
}
trap cleanup EXIT
for fs in proc sys dev; do
  mount --bind "/$fs" "$ROOT/$fs"
  mounted+=("$ROOT/$fs")
done

in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

cp "$DEB" "$ROOT/tmp/"
in_root apt-get update -qq
before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/$(basename "$DEB")"
after=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
echo "clean-install: $((after - before)) packages installed with velorin"
in_root dpkg -L velorin | grep -E 'applications|icons|metainfo|systemd|bin/'

# The server with a fresh database, then its health.
in_root sh -c '
  velorin-server --port 5399 --db /tmp/clean.sqlite --quiet 2>/tmp/server.log &
  pid=$!
  for i in $(seq 100); do
    grep -q "listening on" /tmp/server.log && break
    sleep 0.1
  done
  health=$(perl -MIO::Socket::INET -e "
    my \$s = IO::Socket::INET->new(\"127.0.0.1:5399\") or die;
    print \$s \"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n\";
    print while <\$s>;" | tail -n 1)
  kill $pid
  wait $pid
  echo "clean-install: server health: $health"
'
# The app, offscreen, until its first frame (it runs without a server too).
in_root sh -c '
  mkdir -p /tmp/home
  HOME=/tmp/home QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="velorin.startup.info=true" \
    velorin 2>/tmp/app.log &
  pid=$!
  for i in $(seq 300); do
    grep -q "first frame" /tmp/app.log && break
    sleep 0.1
  done
  kill $pid
  wait $pid
  grep -E "first (frame|screen)" /tmp/app.log || { tail -n 30 /tmp/app.log; exit 1; }
'
echo "clean-install: done in $ROOT"
