#include "machine/eeprom_file.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "loader/image.hpp"

namespace sim {

EepromFile::EepromFile(Eeprom& eeprom, std::filesystem::path path) : eeprom_(eeprom), path_(std::move(path))
{
    std::error_code error;
    if (std::filesystem::exists(path_, error)) {
        std::ifstream in(path_, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) throw ImageError(fmt::format("{}: the EEPROM file cannot be read", path_.string()));
        try {
            eeprom_.load_store(bytes);
        } catch (const std::invalid_argument& problem) {
            throw ImageError(fmt::format("{}: {}", path_.string(), problem.what()));
        }
    } else if (!write()) {
        throw ImageError(fmt::format("{}: the EEPROM file cannot be made", path_.string()));
    }
    eeprom_.store_changed.connect([this] {
        if (!write()) failed_ = true;
    });
}

bool EepromFile::write()
{
    const std::vector<std::uint8_t> bytes = eeprom_.store_bytes();
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace sim
