#pragma once
// The command line and log layer of the command-line programs.

#include "mornet/args.hpp"
#include "mornet/compat.hpp"
#include "mornet/log_layer.hpp"
#include "mornet/pool.hpp"
