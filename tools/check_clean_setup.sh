#!/usr/bin/env bash
# Checks that `bash setup.sh run` works on a clean Debian 12 machine: a fresh
# `git clone` of this repository's HEAD is copied into a clean debian:12
# container, where setup.sh installs its packages, builds, generates the data
# and starts the program in its test mode on SDL's offscreen driver (the
# launcher's non-interactive word, the intro movie seen and skipped, the
# splashes, the front end). The front end's checkpoint (front_end.png and
# front_end.txt), the intro's and the whole log are copied out.
#   bash tools/check_clean_setup.sh [OUT] [--docker|--chroot|--host] [--keep]
# OUT defaults to build/clean_setup/. The machine is chosen in this order
# unless named:
#   --docker  a debian:12 container (needs a running Docker daemon)
#   --chroot  a minimal Debian 12 made by debootstrap, run as root in its own
#             mount and process namespaces (the base is kept in
#             build/clean_setup_base/ and copied for every run)
#   --host    the fresh clone on this machine (packages already installed
#             here are not installed again: this checks less)
# --keep leaves the clone (and the chroot's copy) in place. This is a manual or
# CI-artifact check, not a test: the package install and the build take a while.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
out=""
machine=""
keep=0
for word in "$@"; do
  case "$word" in
    --docker) machine=docker ;;
    --chroot) machine=chroot ;;
    --host) machine=host ;;
    --keep) keep=1 ;;
    -*) echo "usage: bash tools/check_clean_setup.sh [OUT] [--docker|--chroot|--host] [--keep]" >&2
        exit 2 ;;
    *) out="$word" ;;
  esac
done
[ -n "$out" ] || out="$repo/build/clean_setup"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out"/front_end.* "$out"/intro.* "$out"/failure.* "$out"/summary.txt "$out"/setup*.log

docker_works() { command -v docker >/dev/null && docker info >/dev/null 2>&1; }
if [ -z "$machine" ]; then
  if docker_works; then
    machine=docker
  elif [ "$(id -u)" -eq 0 ] && command -v debootstrap >/dev/null && command -v unshare >/dev/null; then
    machine=chroot
  else
    machine=host
  fi
fi
if [ "$machine" = docker ] && ! docker_works; then
  echo "check_clean_setup: the Docker daemon does not answer (docker info)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/clean_setup.XXXXXX")"
container=""
cleanup() {
  [ -z "$container" ] || docker rm -f "$container" >/dev/null 2>&1 || true
  if [ $keep -eq 0 ]; then rm -rf "$work"; else echo "kept: $work"; fi
}
trap cleanup EXIT

# The clone: HEAD as committed, nothing of this checkout's build or data.
head="$(git -C "$repo" rev-parse HEAD)"
git clone --quiet --no-checkout "$repo" "$work/src"
git -C "$work/src" checkout --quiet --detach "$head"

# What runs in the machine: setup.sh with the program's test-mode words (the
# program makes the output folder).
mkdir -p "$work/check"
cat >"$work/check/front_end.script" <<'EOF'
# The intro movie's third picture, the movie skipped, the splashes, the front end.
intro 3 intro
wait state = 8 3000
wait settled
checkpoint front_end
quit
EOF
cat >"$work/check/inner.sh" <<'EOF'
#!/usr/bin/env bash
# $1: the clone, $2: this folder.
set -euo pipefail
cd "$1"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
status=0
bash setup.sh run --no-launcher --test-script "$2/front_end.script" --test-out "$2/out" || status=$?
mkdir -p "$2/out"
cp build/setup-packages.log "$2/out/" 2>/dev/null || true
exit $status
EOF

log="$out/setup.log"
echo "check_clean_setup: commit $head on '$machine'; log: $log"
start=$SECONDS
status=0
case "$machine" in
  docker)
    container="clean_setup_$$"
    docker create --name "$container" debian:12 bash /check/inner.sh /src /check >/dev/null
    docker cp "$work/src" "$container:/src"
    docker cp "$work/check" "$container:/check"
    docker start -a "$container" >"$log" 2>&1 || status=$?
    rm -rf "$work/check/out"
    docker cp "$container:/check/out" "$work/check/out" || true
    ;;
  chroot)
    base="$repo/build/clean_setup_base"
    if [ ! -f "$base/.complete" ]; then
      echo "check_clean_setup: making the Debian 12 base in $base"
      rm -rf "$base"
      debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian \
        >"$out/debootstrap.log" 2>&1
      # The package sources of the debian:12 image.
      cat >"$base/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
      chroot "$base" apt-get clean
      touch "$base/.complete"
    fi
    root="$work/root"
    cp -a "$base" "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    cp -a "$work/src" "$root/src"
    cp -a "$work/check" "$root/check"
    # Private mounts in a namespace of their own: they end with the run.
    unshare --mount --pid --fork --propagation private bash -c '
      root="$1"
      mount -t proc proc "$root/proc"
      mount --rbind /dev "$root/dev"
      mount -t tmpfs tmpfs "$root/tmp"
      exec chroot "$root" env -i HOME=/root TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash /check/inner.sh /src /check' _ "$root" >"$log" 2>&1 || status=$?
    rm -rf "$work/check/out"
    cp -a "$root/check/out" "$work/check/out" || true
    ;;
  host)
    (bash "$work/check/inner.sh" "$work/src" "$work/check") >"$log" 2>&1 || status=$?
    ;;
esac
took=$((SECONDS - start))

cp -a "$work/check/out/." "$out/" 2>/dev/null || true
summary="machine $machine, commit $head, exit status $status, $((took / 60)) min $((took % 60)) s"
echo "$summary" >"$out/summary.txt"
echo "check_clean_setup: $summary"
if [ $status -ne 0 ] || [ ! -f "$out/front_end.png" ] || [ ! -f "$out/front_end.txt" ]; then
  echo "check_clean_setup: FAILED; the log's end:" >&2
  tail -n 30 "$log" >&2
  [ ! -f "$out/failure.txt" ] || cat "$out/failure.txt" >&2
  exit 1
fi
if ! grep -qx "state 8" "$out/front_end.txt"; then
  echo "check_clean_setup: FAILED: the front end's checkpoint is not in state 8" >&2
  exit 1
fi
echo "check_clean_setup: the front end is up: $out/front_end.png"
