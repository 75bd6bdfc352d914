// SPDX-License-Identifier: MIT
// The records and serial numbers a request asks for, opened before any board is touched.
#include "RecordedBoard.h"

#include "run/Sha256.h"

namespace quillmar {

// A request without records and a refusal both return a setup whose `records` is null; `why` tells
// them apart. The caller owns the store through the `records` argument and must keep it for as
// long as the setup is used, which holds only a plain pointer.
RecordSetup SetUpRecords(const RunRequest& request, const Plan& plan, std::unique_ptr<Records>& records,
                         std::string& why)
{
    RecordSetup setup;
    if (request.records.empty()) return setup;
    if (request.serialStart) {
        const std::optional<std::int64_t> start = ParseSerialStart(*request.serialStart, why);
        std::optional<SerialField> field;
        // The field is parsed only after a good start, so `why` keeps the first error.
        if (start)
            field = ParseSerialField(request.serialFormat.value_or("u16le"), request.serialAt.value_or("0"), why);
        if (!field) return setup;
        setup.serialStart = *start;
        setup.serialField = field;
    }
    setup.station = request.stationName.empty() ? HostName() : request.stationName;
    records = OpenRecords(request.records, setup.station, why);
    if (!records) return setup;
    setup.records = records.get();
    // Hashed once here for all boards; a memory without an image keeps an empty hash.
    if (const auto& flash = plan.images[Memory::Flash]) setup.flashSha256 = Sha256Hex(flash->bytes);
    if (const auto& eeprom = plan.images[Memory::Eeprom]) setup.eepromSha256 = Sha256Hex(eeprom->bytes);
    return setup;
}

}  // namespace quillmar
