#!/bin/sh
# Runs a command inside a private network namespace with its own system bus
# and avahi-daemon on the loopback interface, so announcements are seen only
# there; in a process namespace of its own, so whatever still runs in it (the
# daemons, what a dead test left behind) is killed when it ends. Exit 77
# (skipped) when the tools or the privileges are missing, 1 where
# VANTREL_REQUIRE_SERVICES=1.
exec sh "$(dirname "$0")/../../support/private-network.sh" --avahi "$@"
