// The frame grabber SDK as the capture program sees it: the operations of the five
// SDK libraries it calls (boards and camera, registers, the timing sequencer, buffers
// and acquisition, the board chooser and error display) and their named values.
// The program includes this and links `capture_grabber`; the simulator's test
// controls are deliberately out of its reach.
#pragma once

#include "grabber/axd.h"
#include "grabber/kxd.h"
#include "grabber/tm2d.h"
#include "grabber/zr_status.h"
#include "grabber/zrd.h"
#include "grabber/zrer.h"
