#!/usr/bin/env bash
# qmllint on every QML file of the app; any warning fails.
set -uo pipefail
BUILD_DIR=${1:-build}
cd "$(dirname "$0")/.."
QMLLINT=/usr/lib/qt6/bin/qmllint
# Qt 6.4's qmllint reports every outer id used inside a Repeater delegate as
# unqualified (the bound-component pragma that fixes this arrives in 6.5), so
# that one category is off; everything else must be clean.
out=$(find app -name '*.qml' -print0 | xargs -0 "$QMLLINT" -I "$BUILD_DIR/qml" --unqualified disable 2>&1)
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "qmllint: $(find app -name '*.qml' | wc -l) files clean"
