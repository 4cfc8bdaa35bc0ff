#pragma once
// Everything of the GPU context and its object layer.

#include "gpu-context/acceleration.hpp"
#include "gpu-context/command.hpp"
#include "gpu-context/context.hpp"
#include "gpu-context/descriptor.hpp"
#include "gpu-context/device.hpp"
#include "gpu-context/dispatch.hpp"
#include "gpu-context/error.hpp"
#include "gpu-context/library.hpp"
#include "gpu-context/memory.hpp"
#include "gpu-context/pipeline.hpp"
