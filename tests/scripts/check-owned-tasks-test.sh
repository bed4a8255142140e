#!/bin/sh
# The owned-task check passes on the tree and finds each start in the fixture
# that keeps only its owner's address (and none of the allowed ones), and
# every way of running work beside the process's runtimes.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python3 "$root/scripts/check-owned-tasks.py" || { echo "the tree has tasks started without their owner"; exit 1; }
out=$(python3 "$root/scripts/check-owned-tasks.py" "$here/owned-tasks/started-without-owner.cpp")
status=$?
[ "$status" -eq 1 ] || { echo "expected the fixture to fail, status $status"; exit 1; }
for owner in picker_ publishers banners_; do
  echo "$out" | grep -q "without holding '$owner'" || { echo "missed $owner: $out"; exit 1; }
done
[ "$(echo "$out" | grep -c 'without holding')" -eq 3 ] || { echo "flagged an allowed start: $out"; exit 1; }
# Each way of running work beside the process's runtimes is reported.
out=$(python3 "$root/scripts/check-owned-tasks.py" "$here/owned-tasks/runs-outside-the-runtimes.cpp")
status=$?
[ "$status" -eq 1 ] || { echo "expected the runtime fixture to fail, status $status"; exit 1; }
for why in "a process-wide runtime" "a runtime built here" "a poster type" "a strand made here" "a thread the runtimes"; do
  echo "$out" | grep -q "is $why" || { echo "missed '$why': $out"; exit 1; }
done
[ "$(echo "$out" | grep -c 'is a runtime built here')" -eq 2 ] || { echo "expected two runtimes built: $out"; exit 1; }
echo ok
