# Installs the Debian packages the build, the tests and the tools need, when missing.
QUENBY_PACKAGES=(cmake dbus-daemon g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core fonts-dejavu-extra ffmpeg xvfb xauth clang clang-format bc
  pkg-config libpugixml-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev mkvtoolnix mpv
  mediainfo)

quenby_ensure_packages() {
  local missing=()
  for p in "${QUENBY_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
