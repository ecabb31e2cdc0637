#pragma once

#include <string>
#include <vector>

#include "config/simulation_config.h"

// Value rules of the optional output and physics settings, run by
// validate_config in the place of their record; each appends its problems in
// the style of the others ("{record}.{key}: ...").
namespace velm {

// Francois-Garrison needs all four water properties, a salinity and depth
// >= 0 and a temperature above -273 deg C; the other models take none.
void check_absorption(const Absorption& absorption, std::vector<std::string>& problems);

// A non-empty, strictly increasing elevation list, a strictly increasing
// azimuth list, and one level per (azimuth, elevation) node.
void check_beam_pattern(const BeamPattern& pattern, std::vector<std::string>& problems);

}  // namespace velm
