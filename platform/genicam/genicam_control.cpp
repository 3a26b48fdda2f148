// The test control of boards open on a GenICam camera.
#include "camera_backend.h"
#include "genicam_source.h"
#include "grabber_sim/genicam_control.h"

using namespace zrsim;

extern "C" ArvFakeCamera* ZRSimGenicamFakeCamera(KxBoard board)
{
    const auto source = openBoardSource(board);
    const auto* camera = dynamic_cast<const GenicamSource*>(source.get());
    return camera ? camera->fakeCamera() : nullptr;
}
