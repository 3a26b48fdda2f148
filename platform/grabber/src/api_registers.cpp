// ZRD registers: the camera's CoaXPress registers and the board's sequencer register.
#include <cstdio>

#include "board.h"
#include "grabber/zrd.h"
#include "sdk_call.h"

using namespace zrsim;

extern "C" ZRStatus ZRCXPReadReg(KxBoard board, std::uint32_t connection, std::uint32_t address, std::uint32_t* value)
{
    return boardCall("ZRCXPReadReg", board, [&](Board& b) -> Outcome {
        if (!value)
            return fail(ZR_ERR_ARGUMENT, "the value pointer is null");
        // The camera has one link, so 0 or the any-connection value is accepted and everything
        // else is refused.
        if (connection != ZR_CXP_ANY_CONNECTION && connection != 0)
            return fail(ZR_ERR_ARGUMENT, "connection " + std::to_string(connection) +
                                             " does not exist (the camera has one link: 0, or 255 for any)");
        const CameraMode& m = b.mode();
        // Each register read returns a value held in the board's mode, so it shows any change the
        // backend made when the board opened. These registers can only be read here.
        switch (address) {
        case ZR_CXP_REG_WIDTH: *value = m.widthRegister; break;
        case ZR_CXP_REG_HEIGHT: *value = m.heightRegister; break;
        case ZR_CXP_REG_EXPOSURE_MODE: *value = m.exposureMode; break;
        case ZR_CXP_REG_ANALOG_GAIN: *value = m.analogGain; break;
        case ZR_CXP_REG_DIGITAL_GAIN: *value = m.digitalGain; break;
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "camera register 0x%08X does not exist", address);
            return fail(ZR_ERR_ARGUMENT, text);
        }
        }
        return {};
    });
}

extern "C" ZRStatus ZRRegPoke(KxBoard board, std::uint32_t address, std::uint32_t value)
{
    return boardCall("ZRRegPoke", board, [&](Board& b) -> Outcome {
        // The timing sequencer's control register is the only board register, and any other
        // address is refused with that register's address in the message.
        if (address != ZR_REG_TS_CONTROL) {
            char text[96];
            std::snprintf(text, sizeof text, "board register 0x%X does not exist (the sequencer's is 0x%X)", address,
                          ZR_REG_TS_CONTROL);
            return fail(ZR_ERR_ARGUMENT, text);
        }
        // Only run and halt are accepted; every other value is refused before the sequencer sees
        // it.
        if (value != ZR_TS_RUN && value != ZR_TS_HALT)
            return fail(ZR_ERR_ARGUMENT, "the sequencer register takes 1 (run) or 0 (halt), not " +
                                             std::to_string(value));
        // The sequencer decides what run or halt does in the acquisition's current state.
        return b.pokeSequencer(value);
    });
}
