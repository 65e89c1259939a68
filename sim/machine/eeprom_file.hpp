// The EEPROM's store kept in a file (--eeprom): read when the board is made,
// written whole after every change, so that what a program wrote is there at
// the next run and a run cut short keeps it. A missing file is made holding
// an erased EEPROM.
#pragma once

#include <filesystem>

#include "peripherals/eeprom.hpp"

namespace sim {

class EepromFile {
public:
    // Throws ImageError for a file that is not an EEPROM store or cannot be
    // read or made.
    EepromFile(Eeprom& eeprom, std::filesystem::path path);
    // A change the file could not take (a full disk): the run goes on.
    bool failed() const { return failed_; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool write();

    Eeprom& eeprom_;
    std::filesystem::path path_;
    bool failed_ = false;
};

}  // namespace sim
