# Shared by the scripts: installs the Debian packages that are missing.
# Usage: need_packages NAME...
need_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  # Stages run at once install one after the other.
  exec 8>"${TMPDIR:-/tmp}/zembrik-need-packages.lock"
  flock 8
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  exec 8>&-
}

# Compilers and tests at once: ZEMBRIK_JOBS, else one a processor.
jobs_count() { echo "${ZEMBRIK_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }
