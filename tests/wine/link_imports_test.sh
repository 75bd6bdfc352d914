#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Win32 link's imports against what its model intercepts: every call
# the serial library's objects make into a DLL (their __imp_ symbols) must
# be one tests/support/FakeComm.cpp answers, or one known here to neither
# wait, sleep nor read a clock; and they call no sleep of the C runtime. A
# wait the model does not see would run on the PC's own time, and the
# modelled tests and the benchmark would not show what it costs.
#   link_imports_test.sh NM SERIAL_LIBRARY FAKECOMM_CPP
set -euo pipefail
nm=$1 library=$2 fakecomm=$3
fail() { echo "link_imports_test: $*" >&2; exit 1; }

# Calls that return at once and know nothing of time: kernel32's, and the
# C runtime's the port names use.
free_of_time="CreateEventW
GetFileAttributesA
GetLastError
ResetEvent
SetEvent
SetLastError
isspace
toupper"

undefined=$("$nm" -u "$library" | awk '{print $NF}' | sort -u)
imports=$(sed -n 's/^__imp_//p' <<<"$undefined" | sort -u)
[ -n "$imports" ] || fail "no __imp_ symbols in $library: is it the Windows build's?"
intercepted=$(sed -n 's/^ENTRY(\([A-Za-z0-9_]*\));$/\1/p' "$fakecomm" | sort -u)
[ -n "$intercepted" ] || fail "no ENTRY(...) lines in $fakecomm"

unknown=$(comm -23 <(echo "$imports") <(printf '%s\n%s\n' "$intercepted" "$free_of_time" | sort -u))
[ -z "$unknown" ] || fail "the link calls what its model does not intercept:"$'\n'"$unknown"$'\n'"answer it in FakeComm.cpp (ENTRY), or, if it neither waits, sleeps nor reads a clock, list it here"
sleeps=$(grep -Ei 'sleep|timedwait|usleep|nanosleep|select$|poll$' <<<"$undefined" | grep -v '^__imp_' || true)
[ -z "$sleeps" ] || fail "the link sleeps in the C runtime, which no model can intercept:"$'\n'"$sleeps"
echo "link_imports_test: $(wc -l <<<"$imports") imports, each intercepted or free of time"
