#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Detection/Anomaly.h"
#include "Escalation/AnomalySignaturePayload.h"

// Turns anomalies into anonymised signature payloads and their exact request bodies.
namespace quelvaris::SignatureComposer {

// The payload of `anomaly` on this machine: environment from osVersion() and hardwareClass(). Reads no clock.
// Throws JsonError when the anomaly's window is not finite or does not fit a 64-bit integer of seconds.
AnomalySignaturePayload compose(const Anomaly& anomaly);
// The same with a given machine description.
AnomalySignaturePayload compose(const Anomaly& anomaly, const AnomalySignaturePayload::Environment& environment);

// The request body: compact JSON, keys sorted at every level, forward slashes escaped. Throws JsonError for a
// curve value or baseline that is not finite.
std::string encode(const AnomalySignaturePayload& payload);

// The machine's model name, lower-cased, read anew on every call: the DMI product name under `root`
// (sys/class/dmi/id/product_name), else the device-tree model (proc/device-tree/model), else "unknown".
// The text ends at its first NUL byte and loses trailing white space; invalid UTF-8 becomes U+FFFD.
std::string hardwareClass(const std::filesystem::path& root = "/");

// "major.minor" of a kernel release text ("6.1.0-18-amd64" gives "6.1"); a missing part counts as 0.
std::string osVersion(std::string_view release);
// osVersion() of the running kernel (uname).
std::string osVersion();

}  // namespace quelvaris::SignatureComposer
