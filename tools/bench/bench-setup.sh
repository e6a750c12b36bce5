# Shared set-up of the benchmark scripts; sourced from the repository's root.

# bench_build BUILD_DIR TARGET...: a Release build without tests, configured on first use.
bench_build() {
  local build=$1
  shift
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DZS_BUILD_TESTS=OFF \
      >/dev/null
  fi
  cmake --build "$build" --target "$@" -j2 >/dev/null
}

# bench_token WORK: a SoftHSM2 token with a random PIN in WORK/pin (owner-only), exported through
# SOFTHSM2_CONF.
bench_token() {
  local work=$1
  local mask
  mask=$(umask)
  umask 077
  od -An -N4 -tu4 /dev/urandom | tr -d ' \n' >"$work/pin"
  SOFTHSM2_CONF=$(ZS_TOKEN_PIN=$(cat "$work/pin") ZS_TOKEN_SO_PIN=$RANDOM$RANDOM \
    scripts/make-token.sh "$work/token")
  export SOFTHSM2_CONF
  umask "$mask"
}
