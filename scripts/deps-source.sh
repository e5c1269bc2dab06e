# Shared by the scripts that build the codec libraries from Debian's source
# packages (sourced, not run): fetch_source PACKAGE unpacks PACKAGE's source
# into the current folder; source_dir PACKAGE prints the unpacked folder;
# build_jobs prints how many compile jobs to run (the processors, at most 8,
# as the machine may be shared).

# A source package's newest version may be missing from a mirror that still
# lists it: fall back to the other versions the index names, newest first.
fetch_source() {
  local package=$1 version
  apt-get source -qq "$package" >/dev/null 2>&1 && return 0
  for version in $(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq); do
    rm -rf "${package}"[-_]*
    apt-get source -qq "$package=$version" >/dev/null 2>&1 && return 0
  done
  echo "apt-get source $package failed: run scripts/setup.sh first (it enables the deb-src entries)" >&2
  return 1
}

source_dir() {
  find . -maxdepth 1 -type d -name "$1-*" | head -n 1
}

build_jobs() {
  local n
  n=$(nproc)
  if [ "$n" -gt 8 ]; then n=8; fi
  echo "$n"
}
