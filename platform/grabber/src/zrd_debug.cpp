#include "debug_sink.h"
#include "grabber/zrd.h"

extern "C" ZRStatus ZROutputDebugString(const char* text)
{
    OutputDebugString(text);
    return ZR_OK;
}
