// SPDX-License-Identifier: MIT
// What users are told about ports: --list-ports, the ports present, latency, open failures.
#pragma once

#include "PortDiagnosis.h"
#include "PortDiscovery.h"

#include <string>
#include <vector>

namespace quillmar {

// --list-ports: a table with a header, one row per port and its stable
// names below it; one line saying so when there is none.
std::string PortTable(const std::vector<PortInfo>& ports);

// --list-ports --plain: every name --port accepts for the ports present
// (COMn for a native one), one a line, for scripts and shell completion.
std::string PortNames(const std::vector<PortInfo>& ports);

// --list-ports --json and the library's port list: a JSON array, one
// object a port (docs/cli.md, "Ports", lists its fields); `indent` as
// nlohmann's dump takes it, -1 for one line.
std::string PortsJson(const std::vector<PortInfo>& ports, int indent = -1);

// The ports present as advice lists them, one a line with the adapter's
// name and VID:PID, its stable names below it; one line when there is none.
std::vector<std::string> PresentPortLines(const std::vector<PortInfo>& present);

// One line for a run on a port whose adapter holds each reply for more
// than 2 ms: what it costs over `replies` replies, and the fix. Empty
// otherwise. `root`: where the system is read from (Doctor.h's Request).
std::string LatencyNote(const std::string& portName, unsigned timerMs, unsigned replies, const std::string& root = "/");

// One line for a run whose port's driver kept missing the event that says
// a byte has left, so that the link watches the port's output queue.
std::string TransmitEventNote(const std::string& portName);

// What to tell a user whose port would not open, one line each, after the
// run's own message. Nothing when there is nothing to add.
std::vector<std::string> OpenFailureAdvice(const PortDiagnosis& diagnosis);

}  // namespace quillmar
