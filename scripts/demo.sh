#!/usr/bin/env bash
# The demo: what the product can do so far, run against a private registry and event log.
set -euo pipefail
BUILD=${1:?build folder}
echo "QLX I/O Server demo (build: $BUILD)"
