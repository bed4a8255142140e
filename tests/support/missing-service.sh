# Sourced by the test wrappers: a missing program or privilege skips the test
# (exit 77), or fails it where CI requires every service
# (VANTREL_REQUIRE_SERVICES=1).
missing_service() {
  if [ "${VANTREL_REQUIRE_SERVICES:-}" = 1 ]; then
    echo "FAIL: $* (required: VANTREL_REQUIRE_SERVICES=1)" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit 77
}
