#!/usr/bin/env bash
# Writes a complete model root of synthetic test models into OUTDIR (see make_models.py).
# Debian's python3-onnx and python3-numpy are what it needs, hence Debian's own interpreter.
# Usage: make_models.sh [--silero PATH] [--words FILE] OUTDIR
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$(readlink -f "$0")")/make_models.py" "$@"
