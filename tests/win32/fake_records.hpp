#pragma once

// What the recording fake_powershell.exe wrote: one record per start, the number of fields and
// then each field (the program, then every argument), lengths as 32-bit numbers.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "win32_support.hpp"

namespace orvante::testing {

struct FakeRecord {
    std::string program;
    std::vector<std::string> arguments;
};

inline std::vector<FakeRecord> read_fake_records(const std::filesystem::path& file) {
    const std::string bytes = read_bytes(file);
    std::vector<FakeRecord> records;
    std::size_t at = 0;
    const auto number = [&]() {
        std::uint32_t value = 0;
        if (at + sizeof value <= bytes.size()) {
            std::memcpy(&value, bytes.data() + at, sizeof value);
        }
        at += sizeof value;
        return value;
    };
    while (at < bytes.size()) {
        const std::uint32_t fields = number();
        FakeRecord record;
        for (std::uint32_t i = 0; i < fields && at < bytes.size(); ++i) {
            const std::uint32_t length = number();
            std::string field = bytes.substr(at, length);
            at += length;
            (i == 0 ? record.program : record.arguments.emplace_back()) = std::move(field);
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace orvante::testing
