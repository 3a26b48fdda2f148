// Test control of boards open on a GenICam camera: Aravis's fake camera behind one,
// for tests that make the camera misbehave. Not part of the SDK.
#pragma once

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

typedef struct _ArvFakeCamera ArvFakeCamera;

extern "C" {
// The fake camera the board was opened on (camera file key genicam.device = Fake_1),
// or null for any other board.
GRABBER_API ArvFakeCamera* ZRSimGenicamFakeCamera(KxBoard board);
}
