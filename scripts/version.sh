#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the project's one version, as CMakeLists.txt's project() states it.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(VIDID VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "version: no project(VIDID VERSION ...) in CMakeLists.txt" >&2; exit 1; }
echo "$version"
