// SPDX-License-Identifier: MIT
// Advice each system words its own way: a port's name, access, holders, the console, latency.
#pragma once

#include "PortDiagnosis.h"
#include "serial/SerialLink.h"

#include <optional>

#include <string>
#include <vector>

namespace quillmar::advice {

// The words that depend on the system, one file each: who may open a port,
// who holds a busy one, why a console is refused, and how a port is named
// back to the user.
std::string Named(const PortDiagnosis& d);
void PermissionAdvice(const PortDiagnosis& d, std::vector<std::string>& lines);
void BusyAdvice(const PortDiagnosis& d, std::vector<std::string>& lines);
void ConsoleAdvice(const PortDiagnosis& d, std::vector<std::string>& lines);
// The latency timer a run on the port just opened waits for, where known,
// and how to bring it to 1 ms.
std::optional<unsigned> RunLatencyMs(const std::string& portName, const SerialLink& link);
// What follows "set it to 1 ms": a command, or where to click. `root` is
// where the system is read from (Doctor.h's Request).
std::string LatencyFix(const std::string& portName, const std::string& root = "/");

}  // namespace quillmar::advice
