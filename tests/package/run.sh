#!/usr/bin/env bash
# The package test (tests/package/*.test.ts): builds the Debian package for a stand-in back end
# of its own, validates it, installs it into a fresh root and signs in through the installed
# program's window, in a virtual X display with a window manager.
set -uo pipefail
cd "$(dirname "$0")/../.."
exec scripts/with-display.sh npx vitest run -c vitest.package.config.ts
