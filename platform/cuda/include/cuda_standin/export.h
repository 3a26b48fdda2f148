// Symbol visibility of the stand-in's exported calls (the rest of the library is hidden).
#pragma once
#define CUDA_STANDIN_API __attribute__((visibility("default")))
