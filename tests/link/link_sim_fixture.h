// Fixture for the programmer-link tests that run on the simulated programmer.
#pragma once

#include "vexa/vexa2_command_pack.h"
#include "vexa/vexa2_dld_command.h"
#include "vexasim_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

class SimTest : public ::testing::Test {
protected:
    // The simulated paths are the same in every test process; the test entry gives each
    // process a private runtime folder for its path claims (tests/common/test_main.cpp).
    void SetUp() override { vexasim::reset(); }
    void TearDown() override { vexasim::reset(); }

    static long long msSince(std::chrono::steady_clock::time_point t0)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    }
};

// A program of `size` bytes with a recognisable pattern (no 0xFF, which reads as unprogrammed).
inline VexaBytes testProgram(std::size_t size)
{
    VexaBytes pg(size);
    for (std::size_t i = 0; i < size; ++i)
        pg[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
    return pg;
}

// Program table of one program at address 0.
inline VexaProgramTable tableFor(const VexaBytes& pg)
{
    return {0, static_cast<std::uint32_t>(pg.size()), Vexa2CommandPack().calcProgramCrc(pg), 0};
}

// A project name of 26 bytes.
inline VexaBytes projectName(const std::string& text)
{
    VexaBytes name = vexa_bytes::fromString(text);
    name.resize(26, 0);
    return name;
}
