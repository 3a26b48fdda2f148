// The test control of boards open on a GenICam camera.
#include "genicam_source.h"
#include "grabber_sim/genicam_control.h"
#include "virtual_system.h"

using namespace zrsim;

extern "C" ArvFakeCamera* ZRSimGenicamFakeCamera(KxBoard board)
{
    const auto b = VirtualSystem::instance().lookup(board);
    const auto* source = b ? dynamic_cast<const GenicamSource*>(&b->source()) : nullptr;
    return source ? source->fakeCamera() : nullptr;
}
