#!/usr/bin/env bash
# Runs the self-extractor tests of the native test program (build/native)
# against the module of this Windows build, under Wine in a virtual X
# display. Exit 77 (skipped) when the native build is missing.
# Usage: run_sfx_tests.sh NATIVE_BUILD MODULE WIN32_BUILD FIXTURES
native=$1 module=$2 build=$3 fixtures=$4
if [ ! -x "$native/tests/test_cli" ] || [ ! -x "$native/vok" ]; then
  echo "skipped: the native build ($native) with vok and test_cli is needed; build the native preset first"
  exit 77
fi
mkdir -p "$build/e2e/sfx"
exec xvfb-run -a -s "-screen 0 1024x768x24" env VOK_BIN="$native/vok" VOK_MODULE="$module" \
  WINEPREFIX="$build/wineprefix" VOK_SFX_SHOTS="$build/e2e/sfx" VOK_FIXTURES="$fixtures" \
  "$native/tests/test_cli" --gtest_brief=1 --gtest_filter='Sfx*'
