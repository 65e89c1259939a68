// boardsim: runs a firmware image on the simulated board.
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "core/machine.hpp"

int main(int argc, char** argv)
{
    CLI::App app{"Runs a TM4C129 firmware image on the simulated board."};
    std::string image_path;
    double stop_after = 0;
    app.add_option("image", image_path, "firmware image (.elf or .bin)")->required();
    app.add_option("--stop-after", stop_after, "stop after this many simulated seconds");
    CLI11_PARSE(app, argc, argv);
    try {
        sim::Machine machine(sim::Machine::load_firmware(image_path));
        sim::Machine::RunLimits limits;
        if (stop_after > 0) limits.max_time = sim::SimTime(static_cast<std::int64_t>(stop_after * 1e12));
        const sim::StopInfo stop = machine.run(limits);
        for (const auto& byte : machine.uart(0).transmitted()) std::putchar(byte.value);
        std::fflush(stdout);
        std::cerr << stop.report();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "boardsim: error: " << error.what() << "\n";
        return 2;
    }
}
